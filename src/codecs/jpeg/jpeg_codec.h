// JPEG on libjpeg-turbo: the format's descriptor.
#pragma once

#include "codecs/jpeg/jpeg_exif.h"
#include "codecs/jpeg/jpeg_read.h"
#include "codecs/jpeg/jpeg_transform.h"
#include "codecs/jpeg/jpeg_write.h"
#include "io/codec_table.h"
#include "io/format_registry.h"

namespace qm {

// Content tests (jpeg_probe.cpp).
bool JpegHasStreamHeader(const TImgProbeInput& probe);
bool JpegMarkerNearStart(const TImgProbeInput& probe);
inline constexpr TImgContentProbe kJpegProbes[] = {
    {100, JpegHasStreamHeader},
    {9100, JpegMarkerNearStart},
};

inline constexpr TImgFormatDescriptor kJpegFormat{
    .Id = kImgFmtJpeg,
    .Name = "JPEG Image",
    .Extensions = "JPEG;JPG;JPE;JIF;JFIF",
    .Probes = kJpegProbes,
    .Read = JpegReadImage,
    .Write = JpegWriteImage,
    .WriteInput = TImgWriterInput::RgbOrBlackWhite,
    .InsertExif = JpegInsertExif,
    .LosslessTurn = JpegLosslessTurn,
    .OpenRows = JpegOpenRows,
    .WriteRows = JpegWriteRows,
    .StreamHeaderTag = "JFIF",
    .MaxSide =
        65000,  // below the 65535 of the file format, with room for the encoder's MCU padding
    .CarriesProfile = true,
    .ReadsReduced = true,
    .JpegData = true,
};

}  // namespace qm
