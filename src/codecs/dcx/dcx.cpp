// DCX container: page table reading, page choice and page insertion.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "codecs/dcx/dcx_codec.h"
#include "codecs/pcx/pcx_internal.h"
#include "image/bitmap.h"
#include "io/io_params.h"
#include "io/progress.h"
#include "io/stream.h"

namespace qm {

// The magic is followed by up to kDcxMaxPages little-endian offsets, relative to the start, ending
// at a 0 or at a full table. Each page runs to the next higher offset, or to the end of the data.
// Example: offsets 300 and 100 in 500 bytes give sizes 200 and 200. Equal offsets get equal sizes.
// The guard puts the stream back where it was.
bool DcxReadTable(TImgStream& stream, std::vector<TDcxPage>& pages) {
    pages.clear();
    TStreamPositionGuard guard(stream);
    const int64_t start = stream.Position();
    const int64_t size = stream.Size() - start;
    uint32_t magic = 0;
    if (!stream.ReadU32LE(magic) || magic != kDcxMagic) return false;
    std::vector<int64_t> offsets;
    for (int i = 0; i < kDcxMaxPages; ++i) {
        uint32_t off = 0;
        if (!stream.ReadU32LE(off)) return false;
        if (off == 0) break;
        if (int64_t(off) >= size) return false;
        offsets.push_back(off);
    }
    std::vector<int64_t> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    for (int64_t off : offsets) {
        auto next = std::upper_bound(sorted.begin(), sorted.end(), off);
        pages.push_back({off, (next == sorted.end() ? size : *next) - off});
    }
    return true;
}

bool DcxCheck(TImgStream& stream) {
    std::vector<TDcxPage> pages;
    return DcxReadTable(stream, pages);
}

// A valid table whose first entry is 0 also gives 0, while DcxCheck accepts it.
int DcxPageCount(TImgStream& stream) {
    std::vector<TDcxPage> pages;
    return DcxReadTable(stream, pages) ? static_cast<int>(pages.size()) : 0;
}

void DcxRead(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress,
             bool paramsOnly) {
    const int64_t start = stream.Position();
    std::vector<TDcxPage> pages;
    if (!DcxReadTable(stream, pages)) {
        progress.Abort("DCX: not a DCX file or its page table points outside the file");
        return;
    }
    if (pages.empty()) {
        progress.Abort("DCX: the file has no pages");
        return;
    }
    const int count = static_cast<int>(pages.size());
    // An index outside the file picks the nearest page.
    const int index = std::clamp(params.DcxImageIndex, 0, count - 1);
    params.SetImageIndex(index);
    const TDcxPage& page = pages[size_t(index)];
    // A page that starts inside the magic and the table is not a page.
    const int64_t tableEnd = 4 + 4 * (int64_t(count) + (count < kDcxMaxPages ? 1 : 0));
    if (page.Offset < tableEnd) {
        progress.Abort("DCX: page " + std::to_string(index) + " lies inside the page table");
        return;
    }
    TSubStream view(stream, start + page.Offset, page.Size);
    PcxRead(view, bitmap, params, progress, paramsOnly, page.Size);
    // The index is set again after the page is read, together with the count, so these end as the
    // DCX values.
    params.SetImageIndex(index);
    params.SetImageCount(count);
}

void DcxWrite(TImgStream& stream, TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
    const int64_t start = stream.Position();
    std::vector<TDcxPage> pages;
    // An empty stream starts a new file with no pages.
    if (stream.Size() - start > 0 && !DcxReadTable(stream, pages)) {
        progress.Abort("DCX: the file to add a page to is not a DCX file");
        return;
    }
    const int old = static_cast<int>(pages.size());
    if (old >= kDcxMaxPages) {
        progress.Abort("DCX: a file holds at most " + std::to_string(kDcxMaxPages) + " pages");
        return;
    }
    int64_t total = 0;
    for (const TDcxPage& p : pages) total += p.Size;
    // Sizes run to the next higher offset, so only duplicate offsets can make their sum exceed the
    // data.
    if (total > stream.Size() - start) {
        progress.Abort("DCX: the pages of the file overlap");
        return;
    }
    // The new page goes before the old page at Index; an index of old or above appends it.
    const int index = std::clamp(params.DcxImageIndex, 0, old);

    // The new file: magic, a table of old + 2 entries (the new page and the closing 0), pages.
    TMemoryStream out;
    // The head holds the magic, old + 1 page entries and a 0 entry, all zeroed until the offsets
    // are known.
    std::vector<uint8_t> head(size_t(4 * (old + 3)), 0);
    for (int i = 0; i < 4; ++i) head[size_t(i)] = static_cast<uint8_t>(kDcxMagic >> (8 * i));
    out.Write(head.data(), int64_t(head.size()));
    std::vector<uint32_t> offsets;
    std::vector<uint8_t> copy;
    // Pages are laid out again in table order, one behind the other. The table is filled in after
    // the loop because the offsets are known only then.
    for (int pos = 0; pos <= old; ++pos) {
        if (pos == index) {
            offsets.push_back(static_cast<uint32_t>(out.Position()));
            PcxWrite(out, bitmap, params, progress);
            if (progress.Aborted()) return;
        }
        if (pos == old) break;
        const TDcxPage& p = pages[size_t(pos)];
        copy.resize(size_t(p.Size));
        if (!stream.Seek(start + p.Offset) || !stream.ReadExact(copy.data(), p.Size)) {
            progress.Abort("DCX: cannot read page " + std::to_string(pos) + " of the file");
            return;
        }
        offsets.push_back(static_cast<uint32_t>(out.Position()));
        out.Write(copy.data(), p.Size);
    }
    if (out.Size() > int64_t(UINT32_MAX)) {
        progress.Abort("DCX: the file would exceed 4 GB");
        return;
    }
    uint8_t* table = out.Data().data() + 4;
    for (size_t i = 0; i < offsets.size(); ++i) {
        const uint32_t v = offsets[i];
        table[4 * i] = uint8_t(v), table[4 * i + 1] = uint8_t(v >> 8);
        table[4 * i + 2] = uint8_t(v >> 16), table[4 * i + 3] = uint8_t(v >> 24);
    }
    // The whole file is replaced from Start by the built copy.
    if (!stream.Truncate(start) || !stream.Seek(start)) {
        progress.Abort("DCX: cannot rewrite the file");
        return;
    }
    CheckedWrite(stream, out.Data().data(), out.Size(), progress);
}

namespace {

// Stores V little-endian at P.
void PutU32LE(uint8_t* p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// A DCX file open for pages added at its end: each page is written behind the others and then
// entered in the page table, whose slots a new file reserves in full (1024), so nothing is
// copied. The file is complete after every page; a page that fails is cut off again.
class TDcxPageAppender final : public TImgPageAppender {
  public:
    explicit TDcxPageAppender(TImgStream& stream) : s_(stream) {}

    bool Open(TProgressRec& progress) {
        if (s_.Size() == 0) return true;
        s_.Seek(0);
        std::vector<TDcxPage> pages;
        if (!DcxReadTable(s_, pages)) {
            progress.Abort("DCX: not a DCX file or its page table points outside the file");
            return false;
        }
        int64_t first = s_.Size();
        for (const TDcxPage& p : pages) first = std::min(first, p.Offset);
        pages_ = static_cast<int>(pages.size());
        // The slots are the entries that fit between the magic and the lowest page. Example: a
        // first page at 4100 gives (4100 - 4) / 4 = 1024 slots.
        slots_ = static_cast<int>(std::clamp<int64_t>((first - 4) / 4, 0, kDcxMaxPages));
        // The new page needs a slot, and so does its closing 0 unless the page fills the table.
        const int needed = pages_ + (pages_ + 1 < kDcxMaxPages ? 2 : 1);
        if (pages_ < kDcxMaxPages && needed > slots_) {
            progress.Abort("DCX: the page table of the file has no free slot");
            return false;
        }
        return true;
    }

    void AddPage(TImgBitmap& bitmap, TIOParams& params, TProgressRec& progress) override {
        if (pages_ >= kDcxMaxPages) {
            progress.Abort("DCX: a file holds at most " + std::to_string(kDcxMaxPages) + " pages");
            return;
        }
        int64_t oldSize = s_.Size();
        // A new file gets all kDcxMaxPages slots at once, zeroed, so the table never has to grow.
        if (oldSize == 0) {
            std::vector<uint8_t> head(size_t(4 + 4 * kDcxMaxPages), 0);
            PutU32LE(head.data(), kDcxMagic);
            s_.Seek(0);
            if (!CheckedWrite(s_, head.data(), int64_t(head.size()), progress)) {
                s_.Truncate(0);
                return;
            }
            slots_ = kDcxMaxPages;
            oldSize = s_.Size();
        }
        // The new page's offset must fit the 32-bit table entry.
        if (oldSize > int64_t(UINT32_MAX)) {
            progress.Abort("DCX: the file would pass 4 GB (its page offsets are 32-bit)");
            return;
        }
        s_.Seek(oldSize);
        PcxWrite(s_, bitmap, params, progress);
        uint8_t b[4];
        // The page data is written first, then the closing 0 in the next slot, and only then the
        // page's offset. This way the table points at the page only once the page is complete.
        if (!progress.Aborted() && pages_ + 1 < kDcxMaxPages) {
            PutU32LE(b, 0);  // the table's closing 0
            s_.Seek(4 + 4 * int64_t(pages_ + 1));
            CheckedWrite(s_, b, 4, progress);
        }
        if (!progress.Aborted()) {
            PutU32LE(b, static_cast<uint32_t>(oldSize));
            s_.Seek(4 + 4 * int64_t(pages_));
            CheckedWrite(s_, b, 4, progress);
        }
        // On any failure the file is cut back to its size before this page.
        if (progress.Aborted()) {
            s_.Truncate(oldSize);
        } else {
            ++pages_;
        }
        s_.Seek(s_.Size());
    }

    int PageCount() const override { return pages_; }

  private:
    TImgStream& s_;
    int pages_ = 0;
    int slots_ = 0;
};

}  // namespace

// Returns null when the stream is not a usable DCX file or memory runs out; progress is aborted in
// both cases.
std::unique_ptr<TImgPageAppender> DcxOpenPages(TImgStream& stream, TProgressRec& progress) {
    try {
        auto a = std::make_unique<TDcxPageAppender>(stream);
        if (!a->Open(progress)) return nullptr;
        return a;
    } catch (const std::bad_alloc&) {
        progress.Abort("DCX: out of memory");
        return nullptr;
    }
}

}  // namespace qm
