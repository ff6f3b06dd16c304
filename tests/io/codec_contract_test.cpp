// The contract every format's code keeps, checked for each descriptor of the codec table: a
// round trip through its own writer, truncated input, the global pixel limit, a cancel from the
// progress callback and a short write. A new format gets these checks by adding its descriptor;
// a format that can only be read needs a row in kSampleFiles below.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/bitmap.h"
#include "io/codec_table.h"
#include "io/format_registry.h"
#include "io/io_params.h"
#include "io/stream.h"
#include "support/short_stream.h"
#include "support/test_support.h"

namespace qm {
namespace {

using test::TPixelLimitOverride;
using test::TProgressRecorder;

// Sample files of formats that have a reader but no writer (their sample cannot be built by
// writing). Paths are below tests/data. A read-only format adds its row here, for example
// {kImgFmtPnm, "pnm/sample.ppm"}; the file should be small (a few rows) and decode without loss
// of its size.
struct TSampleFile {
    int Id;
    const char* Path;
};
constexpr TSampleFile kSampleFiles[] = {
    {kImgFmtCur, "cur/libvips/sample.cur"},
    {kImgFmtPnm, "pnm/stb/cdfn2c08.ppm"},
    {kImgFmtRaw, "raw/own/mosaic.dng"},
};

constexpr int kSampleWidth = 37;
constexpr int kSampleHeight = 29;

std::string NameOf(int id) {
    const TImgFileFormatInfo* e = ImgFileFormatInfo(id);
    std::string name = e && !e->Extensions.empty()
                           ? e->Extensions.substr(0, e->Extensions.find(';'))
                           : "Format" + std::to_string(id);
    name.erase(std::remove_if(name.begin(), name.end(),
                              [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
               name.end());
    return name;
}

// A colour gradient with a black-and-white band, in the writer's accepted input.
void SampleImage(TImgBitmap& b) {
    EXPECT_TRUE(b.Allocate(kSampleWidth, kSampleHeight, img24RGB));
    for (int y = 0; y < kSampleHeight; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < kSampleWidth; ++x) {
            const bool band = y % 8 < 2;
            row[3 * x + 0] = band ? 255 : static_cast<uint8_t>(x * 7);
            row[3 * x + 1] = band ? 255 : static_cast<uint8_t>(y * 9);
            row[3 * x + 2] = band ? 255 : static_cast<uint8_t>((x + y) * 3);
        }
    }
}

std::vector<uint8_t> Bytes(TMemoryStream& s) {
    std::vector<uint8_t> out(static_cast<size_t>(s.Size()));
    s.Seek(0);
    s.Read(out.data(), static_cast<int64_t>(out.size()));
    return out;
}

// Writes Bitmap with the format's own writer; empty when it failed.
std::vector<uint8_t> WriteWith(const TImgFormatDescriptor& d, TImgBitmap& bitmap) {
    TMemoryStream s;
    TIOParams params;
    params.SetDefaults(&bitmap);
    TProgressRecorder pr;
    d.Write(s, bitmap, params, pr.rec);
    EXPECT_FALSE(pr.aborted) << pr.reason;
    return pr.aborted ? std::vector<uint8_t>{} : Bytes(s);
}

// The sample file of the format: written by its writer, else read from kSampleFiles.
std::vector<uint8_t> SampleOf(const TImgFormatDescriptor& d) {
    if (d.Write) {
        TImgBitmap b;
        SampleImage(b);
        return WriteWith(d, b);
    }
    for (const TSampleFile& f : kSampleFiles) {
        if (f.Id != d.Id || !f.Path) continue;
        std::ifstream in(std::string(QM_SOURCE_DIR "/tests/data/") + f.Path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    return {};
}

struct TReadResult {
    bool aborted = false;
    std::string reason;
    int reports = 0;
    TImgBitmap bitmap;
    TIOParams params;
};

void ReadWith(TReadResult& r, const TImgFormatDescriptor& d, const std::vector<uint8_t>& data,
              bool paramsOnly = false, int cancelAfter = -1) {
    TMemoryStream s;
    if (!data.empty()) s.Write(data.data(), static_cast<int64_t>(data.size()));
    s.Seek(0);
    TProgressRecorder pr;
    pr.cancelAfter = cancelAfter;
    r.params.SetDefaults(&r.bitmap);
    EXPECT_NO_THROW(d.Read(s, r.bitmap, r.params, pr.rec, paramsOnly));
    r.aborted = pr.aborted;
    r.reason = pr.reason;
    r.reports = static_cast<int>(pr.reports.size());
}

class CodecContract : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        format_ = ImgFormatDescriptor(GetParam());
        ASSERT_NE(format_, nullptr);
        ASSERT_NE(format_->Read, nullptr) << "every format in the table can at least be read";
        sample_ = SampleOf(*format_);
        ASSERT_FALSE(sample_.empty())
            << NameOf(GetParam()) << " has no writer: add its sample file to kSampleFiles";
        TReadResult whole;
        ReadWith(whole, *format_, sample_);
        ASSERT_FALSE(whole.aborted) << whole.reason;
        width_ = whole.bitmap.Width();
        height_ = whole.bitmap.Height();
        ASSERT_GT(width_, 0);
        ASSERT_GT(height_, 0);
    }
    const TImgFormatDescriptor* format_ = nullptr;
    std::vector<uint8_t> sample_;
    int width_ = 0, height_ = 0;
};

// The writer's side of the contract, for the formats that have a writer.
using CodecWriteContract = CodecContract;

TEST_P(CodecWriteContract, RoundTripKeepsTheSize) {
    EXPECT_EQ(width_, kSampleWidth);
    EXPECT_EQ(height_, kSampleHeight);
    TReadResult info;
    ReadWith(info, *format_, sample_, true);
    EXPECT_FALSE(info.aborted) << info.reason;
    EXPECT_EQ(info.params.Width, kSampleWidth);
    EXPECT_EQ(info.params.Height, kSampleHeight);
    EXPECT_TRUE(info.bitmap.IsEmpty()) << "a parameter read decodes no pixels";
}

TEST_P(CodecContract, TruncatedInputFailsOrGivesTheWholeImage) {
    // Cuts in the header fail; later cuts may fail or give an image of the full size (some
    // formats fill missing rows), never a crash, an exception or a half-built bitmap.
    std::vector<size_t> cuts = {0, 1, 2, 3, 5, 8, 13, 20, 32, 64};
    for (size_t k = 1; k < 8; ++k) cuts.push_back(sample_.size() * k / 8);
    cuts.push_back(sample_.size() - 1);
    for (size_t cut : cuts) {
        if (cut >= sample_.size()) continue;
        const std::vector<uint8_t> part(sample_.begin(),
                                        sample_.begin() + static_cast<ptrdiff_t>(cut));
        TReadResult r;
        ReadWith(r, *format_, part);
        if (cut < 8) EXPECT_TRUE(r.aborted) << "cut at " << cut;
        if (r.aborted) {
            EXPECT_FALSE(r.reason.empty()) << "cut at " << cut;
        } else {
            EXPECT_EQ(r.bitmap.Width(), width_) << "cut at " << cut;
            EXPECT_EQ(r.bitmap.Height(), height_) << "cut at " << cut;
        }
    }
}

TEST_P(CodecContract, PixelLimitIsCheckedBeforeDecoding) {
    {
        TPixelLimitOverride limit(int64_t(width_) * height_ - 1);
        TReadResult r;
        ReadWith(r, *format_, sample_);
        EXPECT_TRUE(r.aborted);
        EXPECT_FALSE(r.reason.empty());
        EXPECT_LT(int64_t(r.bitmap.Width()) * r.bitmap.Height(), int64_t(width_) * height_);
    }
    TPixelLimitOverride limit(int64_t(width_) * height_);
    TReadResult r;
    ReadWith(r, *format_, sample_);
    EXPECT_FALSE(r.aborted) << r.reason;
}

TEST_P(CodecContract, CancelFromTheProgressCallbackStopsTheRead) {
    TReadResult whole;
    ReadWith(whole, *format_, sample_);
    ASSERT_GE(whole.reports, 2) << "the reader reports progress while it decodes";
    TReadResult r;
    ReadWith(r, *format_, sample_, false, 1);
    EXPECT_TRUE(r.aborted);
    EXPECT_LT(r.reports, whole.reports) << "the reader went on after the cancel";
}

TEST_P(CodecWriteContract, CancelFromTheProgressCallbackStopsTheWrite) {
    TImgBitmap b;
    SampleImage(b);
    TIOParams params;
    params.SetDefaults(&b);
    TMemoryStream s;
    TProgressRecorder pr;
    pr.cancelAfter = 1;
    EXPECT_NO_THROW(format_->Write(s, b, params, pr.rec));
    EXPECT_TRUE(pr.aborted);
    EXPECT_LE(pr.reports.size(), 2u) << "the writer went on after the cancel";
}

TEST_P(CodecWriteContract, ShortWriteSetsTheAbortFlag) {
    for (int64_t room :
         {int64_t(0), int64_t(1), int64_t(sample_.size() / 2), int64_t(sample_.size()) - 1}) {
        TImgBitmap b;
        SampleImage(b);
        TIOParams params;
        params.SetDefaults(&b);
        TShortStream s(room);
        TProgressRecorder pr;
        EXPECT_NO_THROW(format_->Write(s, b, params, pr.rec));
        EXPECT_TRUE(pr.aborted) << "room for " << room << " of " << sample_.size() << " bytes";
    }
}

std::vector<int> AllFormatIds() {
    std::vector<int> ids;
    size_t count = 0;
    const TImgFormatDescriptor* const* all = ImgFormatDescriptors(count);
    // Write-only document formats (PostScript, PDF) have their own tests against outside tools.
    for (size_t i = 0; i < count; ++i) {
        if (all[i]->Read || !all[i]->BeginDocument) ids.push_back(all[i]->Id);
    }
    return ids;
}

std::vector<int> WritableFormatIds() {
    std::vector<int> ids;
    for (int id : AllFormatIds())
        if (ImgFormatDescriptor(id)->Write) ids.push_back(id);
    return ids;
}

std::string ParamName(const ::testing::TestParamInfo<int>& info) {
    return NameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, CodecContract, ::testing::ValuesIn(AllFormatIds()),
                         ParamName);
INSTANTIATE_TEST_SUITE_P(EveryWriter, CodecWriteContract, ::testing::ValuesIn(WritableFormatIds()),
                         ParamName);

}  // namespace
}  // namespace qm
