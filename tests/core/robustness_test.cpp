// Random and mutated input for the readers of outside files (packages, INI and language files):
// they must fail cleanly, never crash, and leave nothing behind.
#include <gtest/gtest.h>

#include <random>

#include "core/ini_file.h"
#include "core/language.h"
#include "core/messages.h"
#include "core/package.h"
#include "core/settings_file.h"
#include "temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

// Draws n values from 0..255. With no alphabet each value becomes a raw byte; otherwise the value
// modulo the alphabet size picks a character.
std::string RandomBytes(std::mt19937& gen, size_t n, std::string_view alphabet = {}) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(n, '\0');
    for (char& c : s) {
        const int b = byte(gen);
        c = alphabet.empty() ? static_cast<char>(b) : alphabet[b % alphabet.size()];
    }
    return s;
}

TEST(Robustness, MutatedPackagesNeverLeaveFilesOnFailure) {
    // A fixed seed makes every mutated package the same on each run, so a failure can be
    // reproduced.
    std::mt19937 gen(1234);
    const std::string name = std::string(14, ' ') + "Wpng.w";
    const std::string good = "TARNELWICK00000005a=1\r\n" + name + "00000004PNG!";
    test::TScratchDir dir;
    test::TScratchDir out;
    for (int i = 0; i < 200; ++i) {
        std::string bytes = good;
        std::uniform_int_distribution<size_t> pos(0, bytes.size() - 1);
        // One to four single-byte edits per round. Every fifth round also truncates at a random
        // position, and every seventh replaces the whole text with random bytes of random length.
        const int edits = 1 + i % 4;
        for (int e = 0; e < edits; ++e) bytes[pos(gen)] = RandomBytes(gen, 1, "0123456789 -x\0")[0];
        if (i % 5 == 0) bytes.resize(pos(gen));
        if (i % 7 == 0) bytes = RandomBytes(gen, pos(gen));
        test::WriteFile(dir / "p.ecv", bytes);
        std::vector<fs::path> list;
        // The output folder is shared by all rounds, so the file count below depends on the
        // previous round's members having been removed at the end of the loop.
        const bool ok = UnpackFiles(dir / "p.ecv", list, out.Path());
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(out.Path())) ++files;
        // Files on disk must match the returned list exactly; together with the empty list on
        // failure, a failed unpack must leave the folder empty.
        EXPECT_EQ(files, list.size());
        if (!ok) {
            EXPECT_TRUE(list.empty());
        }
        for (const auto& p : list) {
            EXPECT_EQ(p.parent_path(), out.Path());
            fs::remove(p);
        }
    }
}

// Odd rounds use arbitrary bytes. Even rounds draw from an alphabet of INI punctuation, line ends
// and section and key text, so the readers meet plausible sections and keys as well as noise.
TEST(Robustness, RandomIniAndLanguageText) {
    std::mt19937 gen(99);
    for (int i = 0; i < 300; ++i) {
        std::uniform_int_distribution<size_t> len(0, 400);
        const std::string text =
            i % 2 ? RandomBytes(gen, len(gen))
                  : RandomBytes(
                        gen, len(gen),
                        "[]=;|.\r\n CONVERTTypeColorMessagesFrmConvert12\xC4\xE3\xEF\xBB\xBF");
        TIniFile ini;
        ini.LoadFromText(text);
        ConversionSettings s;
        LoadSettings(s, ini, "/p/");
        // Whatever the text holds, the loaded format stays within -1 up to but not including
        // kOutputFormatCount.
        EXPECT_GE(s.OutputFormat, -1);
        EXPECT_LT(s.OutputFormat, kOutputFormatCount);
        ReadTemplateSettings(s, ini);
        TMessageTable m;
        LoadMessages(m, ini);
        // Every form text returned, even from broken input, carries a non-empty value.
        for (const auto& line : ReadFormTexts(ini, "FrmConvert")) EXPECT_FALSE(line.Value.empty());
        // After any parse, a written key must survive ToText and a fresh parse; the -5 default
        // would show the key was lost.
        ini.WriteString("CONVERT", "Type", "1");
        TIniFile again;
        again.LoadFromText(ini.ToText());
        EXPECT_EQ(again.ReadInteger("CONVERT", "Type", -5), 1);
    }
}

}  // namespace
}  // namespace qm
