# Writes OUT (default mosaic<orientation>.dng): a W x H (default 64x48) 12-bit RGGB mosaic of
# four colour patches with the DNG colour tags, an EXIF directory and the JPEG preview PREVIEW
# (default prev.jpg, PW x PH) in a sub-directory.
#   make_mosaic.py [orientation [W H [PREVIEW PW PH [OUT]]]]
# mosaic.dng is its output for orientation 1 with prev.jpg made by
#   convert -size 64x48 gradient:red-blue -quality 90 prev.jpg
import struct, sys
a=sys.argv[1:]
W,H=(int(a[1]),int(a[2])) if len(a)>2 else (64,48)
prevName,PW,PH=(a[3],int(a[4]),int(a[5])) if len(a)>5 else ('prev.jpg',64,48)
def mosaic():
    out=bytearray()
    for y in range(H):
        for x in range(W):
            c = (0 if y%2==0 and x%2==0 else 2 if y%2==1 and x%2==1 else 1)
            # colour patches: quadrants
            q=(x*2//W)+2*(y*2//H)
            base=[(3000,1500,600),(600,2200,900),(900,1200,3200),(2500,2500,2500)][q]
            v=base[c]*(0.5+0.5*x/W)+ 200*((x+y)%7)/7
            out+=struct.pack('<H',int(v))
    return bytes(out)
def ent(tag,typ,vals):
    fmt={1:'B',2:'s',3:'H',4:'I',5:'II',10:'ii'}[typ]
    if typ==2:
        d=vals.encode()+b'\0'; n=len(d)
    elif typ in (5,10):
        d=b''.join(struct.pack('<'+fmt,*v) for v in vals); n=len(vals)
    else:
        d=b''.join(struct.pack('<'+fmt,v) for v in vals); n=len(vals)
    return (tag,typ,n,d)
def ifd(entries,start):
    entries=sorted(entries)
    n=len(entries); over=start+2+12*n+4
    head=struct.pack('<H',n); extra=b''
    for tag,typ,cnt,d in entries:
        if len(d)<=4: head+=struct.pack('<HHI',tag,typ,cnt)+d.ljust(4,b'\0')
        else:
            head+=struct.pack('<HHII',tag,typ,cnt,over+len(extra)); extra+=d
            if len(extra)%2: extra+=b'\0'
    head+=struct.pack('<I',0)
    return head+extra
orient=int(sys.argv[1]) if len(sys.argv)>1 else 1
raw=mosaic()
jpg=open(prevName,'rb').read()
data=bytearray(b'II*\0\0\0\0\0')
rawoff=len(data); data+=raw
jpgoff=len(data); data+=jpg
if len(data)%2: data+=b'\0'
exifoff=len(data)
data+=ifd([ent(33434,5,[(1,125)]),ent(33437,5,[(28,10)]),ent(34855,3,[200]),ent(36867,2,"2024:05:06 07:08:09")],exifoff)
suboff=len(data)
data+=ifd([ent(254,4,[1]),ent(256,4,[PW]),ent(257,4,[PH]),ent(258,3,[8,8,8]),ent(259,3,[7]),ent(262,3,[6]),ent(273,4,[jpgoff]),ent(277,3,[3]),ent(278,4,[PH]),ent(279,4,[len(jpg)])],suboff)
ifd0=len(data)
def sr(v): return (int(round(v*10000)),10000)
data+=ifd([ent(254,4,[0]),ent(256,4,[W]),ent(257,4,[H]),ent(258,3,[16]),ent(259,3,[1]),ent(262,3,[32803]),
 ent(271,2,"Quilltest"),ent(272,2,"Mosaic 64"),ent(273,4,[rawoff]),ent(274,3,[orient]),ent(277,3,[1]),ent(278,4,[H]),ent(279,4,[len(raw)]),
 ent(284,3,[1]),ent(306,2,"2024:05:06 07:08:09"),ent(330,4,[suboff]),ent(33421,3,[2,2]),ent(33422,1,[0,1,1,2]),ent(34665,4,[exifoff]),
 ent(50706,1,[1,4,0,0]),ent(50708,2,"Quilltest Mosaic 64"),ent(50717,4,[4095]),
 ent(50721,10,[sr(v) for v in [0.6722,-0.0635,-0.0963,-0.4287,1.2460,0.2028,-0.0908,0.2162,0.5668]]),
 ent(50728,5,[(5,10),(10,10),(7,10)]),ent(50778,3,[21])],ifd0)
struct.pack_into('<I',data,4,ifd0)
open(a[6] if len(a)>6 else 'mosaic%d.dng'%orient,'wb').write(data)
