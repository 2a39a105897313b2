// Pattern files: whole-file marks, the mask line, section search and word lines, and the
// hand-written section finder checked against the regular expressions it stands for.
#include "parseCfgTabDelim.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "KrvCfgFixture.h"
#include "zanttest/tempdir.h"

using namespace krvtest;
using CamCfg::KVN_HPATTERN_FILE;
using CamCfg::KVN_VPATTERN_FILE;
using Section = parseCfgTabDelim::Section;
using Words = std::vector<uint16_t>;

namespace {

// Every hfile and vfile carries this mask line, with 0x00FF, ended by CR LF.
const std::string kMaskLine = wordLine("Mask", "", 0x00FF) + "\r\n";
// A horizontal pattern file: its header line, then the mask line, then the given sections.
std::string hfile(const std::string& body) {
    return "Horizontal Pattern Set\r\n" + kMaskLine + body;
}
std::string vfile(const std::string& body) {
    return "Vertical Pattern Set\r\n" + kMaskLine + body;
}

// A section of n CR LF lines: keyword line, n - 2 plain lines, END line.
std::string longSection(const std::string& keyword, std::size_t lines) {
    // With lines = 4 this gives the keyword line with word 1, plain lines with words 2 and 3 (the
    // loop runs i = 2 to lines - 1) and the END line with word 2, four lines in all.
    std::string text = wordLine(keyword, "", 1) + "\r\n";
    for (std::size_t i = 2; i < lines; ++i) text += wordLine("", "", static_cast<uint16_t>(i)) + "\r\n";
    return text + wordLine("", "END", 2) + "\r\n";
}

// Sections BIN 1 to BIN count, each holding its own number as its only word; count = 3 gives BIN 1
// {1}, BIN 2 {2} and BIN 3 {3}.
std::string bins(int count) {
    std::string text;
    for (int b = 1; b <= count; ++b)
        text += sectionText("BIN " + std::to_string(b), {static_cast<uint16_t>(b)});
    return text;
}

// One table row: vertical selects the reader, content is written to its own file, and checkH or
// checkV runs only when the read succeeds and that checker is set.
struct PatternCase {
    const char* name;
    bool vertical;
    std::string content;
    std::string error;  // "@" stands for the path; empty when the read succeeds
    std::function<void(const KVN_HPATTERN_FILE&)> checkH;
    std::function<void(const KVN_VPATTERN_FILE&)> checkV;
};

// Only the first '@' is replaced; each error text in the table holds at most one.
std::string withPath(std::string text, const std::string& path) {
    const auto at = text.find('@');
    if (at != std::string::npos) text.replace(at, 1, path);
    return text;
}

}  // namespace

// Each case is read from a file. Cases that name an error must throw a std::runtime_error starting
// with it; the others must read and pass their checker. The limits covered include these: 20
// binning sections are accepted and 21 refused; one reference, one signal and one vertical section
// are allowed; a section of 1023 lines reads and one of 1024 is refused; and a 5000-line section
// is found before being refused.
TEST(PatternFiles, ReadCasesAndFailures) {
    // A word line with only two bit cells; it is refused with the line itself, without its CR LF,
    // in the message.
    const std::string badLine = "\tBIN 1\tEND\t0\t1\r\n";
    // "Vertical" anywhere in a horizontal file, even in a note after its sections, makes the
    // horizontal reader refuse it. A file without "Pattern Set", the empty file included, is not a
    // pattern file at all.
    const PatternCase cases[] = {
        {"sample horizontal", false, horizontalFileText(sampleHPattern("SynClampN")), "",
         [](const KVN_HPATTERN_FILE& p) {
             // The sample file round-trips: the mask and all three section kinds match the record
             // it was written from.
             const KVN_HPATTERN_FILE want = sampleHPattern("SynClampN");
             EXPECT_EQ(p.Mask, want.Mask);
             EXPECT_EQ(p.RefPatternData, want.RefPatternData);
             EXPECT_EQ(p.BinPatternData, want.BinPatternData);
             EXPECT_EQ(p.SigPatternData, want.SigPatternData);
         },
         nullptr},
        {"sample vertical", true, verticalFileText(sampleVPattern("SynVert")), "", nullptr,
         [](const KVN_VPATTERN_FILE& p) {
             EXPECT_EQ(p.Mask, sampleVPattern("SynVert").Mask);
             EXPECT_EQ(p.PatternData, sampleVPattern("SynVert").PatternData);
         }},
        {"Vertical in a note of a horizontal file", false,
         hfile(sectionText("SIGNAL", {1})) + "note: not Vertical\r\n",
         " error file @ is not a horizontal file.", nullptr, nullptr},
        {"vertical reader, no Vertical", true, hfile(sectionText("Start", {1})),
         " error file @ is not a vertical file.", nullptr, nullptr},
        {"no Pattern Set", false, "Horizontal\r\n" + sectionText("SIGNAL", {1}),
         " error file @ is not a pattern file.", nullptr, nullptr},
        {"empty file", false, "", " error file @ is not a pattern file.", nullptr, nullptr},
        {"no mask line", false, "Pattern Set\r\n" + sectionText("SIGNAL", {5}), "",
         [](const KVN_HPATTERN_FILE& p) {
             // With no mask line the mask stays 0 while the sections are still read; the next case
             // shows the same for a mask line that has no line end.
             EXPECT_EQ(p.Mask, 0);
             EXPECT_EQ(p.SigPatternData, Words{5});
         },
         nullptr},
        {"mask line without line end", false,
         "Pattern Set\r\n" + sectionText("SIGNAL", {5}) + wordLine("Mask", "", 7), "",
         [](const KVN_HPATTERN_FILE& p) { EXPECT_EQ(p.Mask, 0); }, nullptr},
        {"signal without reference", false, hfile(sectionText("SIGNAL", {3, 4})), "",
         [](const KVN_HPATTERN_FILE& p) {
             // Reference and binning sections are optional: their data stays empty when only a
             // signal section is present.
             EXPECT_EQ(p.Mask, 0x00FF);
             EXPECT_TRUE(p.RefPatternData.empty());
             EXPECT_TRUE(p.BinPatternData.empty());
             EXPECT_EQ(p.SigPatternData, (Words{3, 4}));
         },
         nullptr},
        {"BIN 2 before BIN 1", false, hfile(sectionText("BIN 2", {22}) + sectionText("BIN 1", {11})), "",
         [](const KVN_HPATTERN_FILE& p) {
             // Binning sections are stored in file order, not by the number after BIN.
             EXPECT_EQ(p.BinPatternData, (std::vector<Words>{{22}, {11}}));
         },
         nullptr},
        {"twenty binning sections", false, hfile(bins(20)), "",
         [](const KVN_HPATTERN_FILE& p) {
             // Twenty sections are the most accepted; the twenty-first case below is refused.
             ASSERT_EQ(p.BinPatternData.size(), 20u);
             EXPECT_EQ(p.BinPatternData[19], Words{20});
         },
         nullptr},
        {"twenty-one binning sections", false, hfile(bins(21)), "Too many h bins : error in file @", nullptr,
         nullptr},
        {"two references", false, hfile(sectionText("REFERENCE", {1}) + sectionText("REFERENCE", {2})),
         "Too many references : error in file @", nullptr, nullptr},
        {"two signals", false, hfile(sectionText("SIGNAL", {1}) + sectionText("SIGNALL", {2})),
         "Too many signals : error in file @", nullptr, nullptr},
        {"two vertical sections", true, vfile(sectionText("Start", {1}) + sectionText("Starttt", {2})),
         "Too many vertical sections : error in file @", nullptr, nullptr},
        {"END line with empty bit cells", false,
         hfile(wordLine("SIGNAL", "", 9) + "\r\n\tx\tEND" + std::string(17, '\t') + "\r\n"), "",
         [](const KVN_HPATTERN_FILE& p) {
             // The END line is itself a word line: its empty bit cells read as 0, so the section
             // yields 9 then 0.
             EXPECT_EQ(p.SigPatternData, (Words{9, 0}));
         },
         nullptr},
        {"most and least significant bits", false, hfile(sectionText("REFERENCE", {0x8000, 0x0001})), "",
         [](const KVN_HPATTERN_FILE& p) {
             // Words with only the top bit or only the bottom bit set read back unchanged.
             EXPECT_EQ(p.RefPatternData, (Words{0x8000, 0x0001}));
         },
         nullptr},
        {"1023 lines", true, vfile(longSection("Start", 1023)), "", nullptr,
         [](const KVN_VPATTERN_FILE& p) { EXPECT_EQ(p.PatternData.size(), 1023u); }},
        {"1024 lines", true, vfile(longSection("Start", 1024)),
         "Too many pattern file entries : error in file @", nullptr, nullptr},
        {"5000 lines are found, then refused", false, hfile(longSection("SIGNAL", 5000)),
         "Too many pattern file entries : error in file @", nullptr, nullptr},
        {"line feeds only", false,
         "Pattern Set\n" + wordLine("REFERENCE", "", 1) + "\n" + wordLine("", "END", 2) + "\n",
         "invalid number of items in line\n", nullptr, nullptr},
        {"line feeds only, one-line section", false, "Pattern Set\n" + wordLine("SIGNAL", "END", 6) + "\n",
         "", [](const KVN_HPATTERN_FILE& p) { EXPECT_EQ(p.SigPatternData, Words{6}); }, nullptr},
        {"keyword without a tab before it", false, hfile("SIGNAL\tEND" + std::string(18, '\t') + "\r\n"), "",
         [](const KVN_HPATTERN_FILE& p) { EXPECT_TRUE(p.SigPatternData.empty()); }, nullptr},
        {"END line without line end", false,
         hfile(sectionText("SIGNAL", {1}) + wordLine("REFERENCE", "END", 2)), "",
         [](const KVN_HPATTERN_FILE& p) {
             // A REFERENCE line that also holds END but has no line end is not a section, so only
             // the signal is read. A multi-line section separated by line feeds alone fails on its
             // line count, while a one-line section with a line feed reads. A keyword with no tab
             // before it is not found. APPENDIX contains END, so that reference ends at its first
             // line and yields only word 1.
             EXPECT_TRUE(p.RefPatternData.empty());
             EXPECT_EQ(p.SigPatternData, Words{1});
         },
         nullptr},
        {"END inside a note word", false,
         hfile(wordLine("REFERENCE", "", 1, "APPENDIX") + "\r\n" + wordLine("", "", 2) + "\r\n"), "",
         [](const KVN_HPATTERN_FILE& p) { EXPECT_EQ(p.RefPatternData, Words{1}); }, nullptr},
        {"bit cell that is not a bit", false,
         hfile(sectionText("SIGNAL", {1}) + "\tBIN 1\tEND\t2" + std::string(16, '\t') + "\r\n"),
         "bitset::_M_copy_from_ptr : error in file @", nullptr, nullptr},
        {"word line with too few cells", false, hfile(badLine),
         "invalid number of items in line\n\tBIN 1\tEND\t0\t1 : error in file @", nullptr, nullptr},
        {"mask line with too few cells", false, "Pattern Set\r\n\tMask\t1\r\n",
         "invalid number of items in line\n"
         "\tMask\t1\r\n : error in file @",
         nullptr, nullptr},
    };

    // Every case gets its own file, p0.txt, p1.txt and so on, under the scoped home, so no case
    // reads another's content.
    zanttest::ScopedHome home;
    int n = 0;
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = writeCfgFile(home.prefix(), "p" + std::to_string(n++) + ".txt", c.content);
        try {
            if (c.vertical) {
                const KVN_VPATTERN_FILE p = parseCfgTabDelim::FetchVerticalPattern(path);
                // Reaching here for a case that names an error fails with "read succeeded".
                EXPECT_EQ(c.error, "") << "read succeeded";
                if (c.checkV) c.checkV(p);
            } else {
                const KVN_HPATTERN_FILE p = parseCfgTabDelim::FetchHorizontalPattern(path);
                EXPECT_EQ(c.error, "") << "read succeeded";
                if (c.checkH) c.checkH(p);
            }
        } catch (const std::runtime_error& e) {
            const std::string want = withPath(c.error, path);
            // An exception from a case that expected success stops the test and prints its
            // message.
            ASSERT_FALSE(want.empty()) << e.what();
            // Cases without '@' check only the start of the message, such as "invalid number of
            // items in line\n". Cases with '@' must match the whole message, path included, for
            // example the bit conversion's own text followed by " : error in file " and the path.
            EXPECT_EQ(std::string(e.what()).substr(0, want.size()), want);
            if (c.error.find('@') != std::string::npos) {
                EXPECT_EQ(std::string(e.what()), want);
            }
        }
    }
}

// Both readers throw a std::runtime_error whose whole message is "Failed to open file " followed
// by the path; ADD_FAILURE marks a read that returned instead.
TEST(PatternFiles, MissingFile) {
    zanttest::ScopedHome home;
    const std::string path = home.prefix() + "/absent.txt";
    for (bool vertical : {false, true}) {
        try {
            if (vertical) {
                (void)parseCfgTabDelim::FetchVerticalPattern(path);
            } else {
                (void)parseCfgTabDelim::FetchHorizontalPattern(path);
            }
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Failed to open file " + path);
        }
    }
}

// Line2Word on its own lets the std::invalid_argument from the bit conversion through, whereas
// inside the file readers the same failure arrives as a std::runtime_error with the path appended.
TEST(PatternWords, BitConversionKeepsItsOwnError) {
    EXPECT_EQ(parseCfgTabDelim::Line2Word(wordLine("", "", 0xA5C3)), 0xA5C3);
    EXPECT_THROW((void)parseCfgTabDelim::Line2Word("\t\t\t2" + std::string(16, '\t')), std::invalid_argument);
}

namespace {

// The expressions the hand-written finder must agree with. SIGNAL+ and Start+ allow a repeated
// last letter, so SIGNALLLL matches and SIGNA does not. The \s* after BIN also crosses line ends.
// ECMAScript '.' matches neither CR nor LF, so a lone CR can be crossed neither before nor after
// END; only CR LF or LF can.
const char* regexFor(Section kind) {
    switch (kind) {
        case Section::Bin:
            return "\tBIN\\s*[0-9]+\t(.|\r?\n)*?END.*?\r?\n";
        case Section::Reference:
            return "\tREFERENCE(.|\r?\n)*?END.*?\r?\n";
        case Section::Signal:
            return "\tSIGNAL+(.|\r?\n)*?END.*?\r?\n";
        case Section::Start:
            return "\tStart+(.|\r?\n)*?END.*?\r?\n";
    }
    // Reached only for a value outside the four kinds.
    return "";
}

std::vector<std::string> regexSections(const std::string& text, Section kind) {
    const std::regex expression(regexFor(kind), std::regex::ECMAScript);
    std::vector<std::string> found;
    // sregex_iterator yields the non-overlapping matches from left to right, each search resuming
    // after the previous match.
    for (std::sregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it)
        found.push_back(it->str());
    return found;
}

const Section kAllKinds[] = {Section::Bin, Section::Reference, Section::Signal, Section::Start};

}  // namespace

TEST(SectionFinder, MatchesTheRegularExpressions) {
    // Hand-picked edge cases; the trailing comments name what each one probes.
    const std::string inputs[] = {
        "",
        "\tBIN 1\tx\tEND\r\n",
        "\tSIGNAL\ta\nb\tEND\nrest\n",             // line feeds only
        "\tREFERENCE\tAPPEND\tx\r\nmore END\r\n",  // END inside a note word
        "REFERENCE\tEND\r\n\tREFERENCE x\r\n",     // keyword with no tab before it
        "\tStart\tEND",                            // END line with no line end
        "\tStart\ta\rb\tEND\r\n",                  // lone CR before END
        "\tStart\tEND\rx\n\tStart END\n",          // lone CR after END
        "\tBIN\r\n3\tEND\r\n",                     // BIN, line end, then digits
        "\tBIN 1\ta\r\tBIN 2\tEND\r\n",            // a failed start, then a match
        "\tREFERENCE\tEND\r\n\tREFERENCE\tx END y\r\n",
        "\tSIGNALLLL END\n\tSIGNA END\n\tSIGNAL",
        "\tStarttt\r\nEND\r\n\tStar END\r\n",
        "\tBIN\t1\tEND\n\tBIN 1 \tEND\n\t\tBIN 22\tEN\r\nD END\r\n",
        "\tBIN 1\tEND END\r\n\tBIN 2\tEND\r\r\n\tBIN 3\tEND\n",
    };
    for (const std::string& text : inputs) {
        for (Section kind : kAllKinds) {
            // Whole vectors are compared, so the finder must return the same sections, in the same
            // order and with the same text, as the expressions.
            EXPECT_EQ(parseCfgTabDelim::FindSections(text, kind), regexSections(text, kind))
                << "kind " << static_cast<int>(kind) << " text " << ::testing::PrintToString(text);
        }
    }
}

TEST(SectionFinder, MatchesTheRegularExpressionsOnRandomTexts) {
    // The tokens include near misses (EN, SIGNA, Star), the pieces that complete them (D, L, t)
    // and lone CR and LF, so random joins often build a keyword or END, or just miss one.
    const std::vector<std::string> tokens = {"\t",    "\t", "\r",   "\n", "\r\n", "END",
                                             "EN",    "D",  "BIN",  " ",  "7",    "REFERENCE",
                                             "SIGNA", "L",  "Star", "t",  "x",    "\tBIN 1\t"};
    std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
    // Each text has between 0 and 24 tokens, so the empty text is included.
    std::uniform_int_distribution<int> length(0, 24);
    // A fixed amount of work (std::regex is slow under the sanitizers), one seed a text, so a
    // failure names the seed that rebuilds its text.
    constexpr unsigned kFirstSeed = 20261217;
    for (unsigned seed = kFirstSeed; seed < kFirstSeed + 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // A fresh generator for each seed draws the length first and then the tokens, so each text
        // depends only on its seed.
        std::mt19937 random(seed);
        std::string text;
        for (int i = length(random); i > 0; --i) text += tokens[pick(random)];
        for (Section kind : kAllKinds) {
            // ASSERT ends the whole test at the first mismatch, leaving the trace of that seed.
            ASSERT_EQ(parseCfgTabDelim::FindSections(text, kind), regexSections(text, kind))
                << "kind " << static_cast<int>(kind) << " text " << ::testing::PrintToString(text);
        }
    }
}

TEST(SectionFinder, VeryLongSectionsAreFound) {
    // Far beyond what a recursive regex engine survives; the finder uses constant stack.
    const std::string text = hfile(longSection("REFERENCE", 40000) + sectionText("BIN 1", {1}));
    const auto references = parseCfgTabDelim::FindSections(text, Section::Reference);
    ASSERT_EQ(references.size(), 1u);
    // The found text is exactly the long section, from the tab before REFERENCE to the END line's
    // CR LF, and the BIN section after it is still found.
    EXPECT_EQ(references[0].size(), longSection("REFERENCE", 40000).size());
    EXPECT_EQ(parseCfgTabDelim::FindSections(text, Section::Bin).size(), 1u);
}
