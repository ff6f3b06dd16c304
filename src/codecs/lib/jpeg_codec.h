// JPEG on libjpeg-turbo: the format's descriptor.
#pragma once

#include "codecs/lib/jpeg_exif.h"
#include "codecs/lib/jpeg_read.h"
#include "codecs/lib/jpeg_write.h"
#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

inline constexpr TImgFormatDescriptor kJpegFormat{
    .Id = kImgFmtJpeg,
    .Read = JpegReadImage,
    .Write = JpegWriteImage,
    .WriteInput = TImgWriterInput::RgbOrBlackWhite,
    .InsertExif = JpegInsertExif,
    .StreamHeaderTag = "JFIF",
    .MaxSide = 65000,  // below the 65535 of the file format, with room for the encoder's MCU padding
    .CarriesProfile = true,
};

}  // namespace qm
