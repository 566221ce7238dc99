// qvrjobwriter and qvrprint run as the programs they are: their command
// lines, exit codes and messages, and what they leave behind when an input
// cannot be read.

#include "host/jobwriter/JobWriter.h"
#include "host/jobwriter/tests/Pictures.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace qvr::jobwriter::testing {
namespace {

namespace fs = std::filesystem;
const fs::path kTestData = QVR_JOBWRITER_TEST_DATA;

struct Outcome {
    int code = -1;
    std::string out; // the standard output
    std::string err; // the standard error
};

// Runs `program` with `arguments` (each quoted), under a time limit.
Outcome run_program(const char* program, const std::vector<std::string>& arguments, const fs::path& scratch) {
    std::string command = std::string("timeout -k 5 120 ") + program;
    for (const auto& a : arguments)
        command += " '" + a + "'";
    const fs::path err = scratch / "stderr.txt";
    command += " 2>'" + err.string() + "'";
    Outcome r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return r;
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, p))
        r.out.append(chunk, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err);
    std::stringstream text;
    text << in.rdbuf();
    r.err = text.str();
    fs::remove(err);
    return r;
}

int lines(const std::string& text) {
    return int(std::count(text.begin(), text.end(), '\n'));
}

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_ppm(const fs::path& path, const PageImage& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.rgb.data()), std::streamsize(image.rgb.size()));
}

class JobWriterProgramTest : public qvr::testing::MachineTest {
protected:
    Outcome writer(const std::vector<std::string>& arguments) {
        return run_program(QVR_JOBWRITER_PROGRAM, arguments, machine_root());
    }
};

TEST_F(JobWriterProgramTest, WritesOneJobOfAllTheFilesToAFileOrTheStandardOutput) {
    const fs::path a = machine_root() / "a.ppm", out = machine_root() / "out.job";
    write_ppm(a, picture(50, 40, 1));
    const std::vector<fs::path> files = {a, kTestData / "testpage.ps"};
    std::string expected;
    const JobOptions options{2, Orientation::Landscape, 150};
    ASSERT_EQ(std::get<uint32_t>(write_files(files, options,
                                             [&](std::span<const uint8_t> bytes) {
                                                 expected.append(bytes.begin(), bytes.end());
                                                 return true;
                                             })),
              3u);
    const std::vector<std::string> flags = {"--copies", "2", "--landscape", "--resolution", "150"};
    auto arguments = flags;
    arguments.insert(arguments.end(), {"-o", out.string(), a.string(), files[1].string()});
    const Outcome to_file = writer(arguments);
    ASSERT_EQ(to_file.code, 0) << to_file.err;
    EXPECT_TRUE(file_text(out) == expected);

    arguments = flags;
    arguments.insert(arguments.end(), {"-o", "-", a.string(), files[1].string()});
    const Outcome to_stdout = writer(arguments);
    ASSERT_EQ(to_stdout.code, 0) << to_stdout.err;
    EXPECT_TRUE(to_stdout.out == expected);
}

TEST_F(JobWriterProgramTest, BadArgumentsAndInputsFailWithTheirCodeAndLeaveNoOutput) {
    const fs::path good = machine_root() / "good.ppm", out = machine_root() / "out.job";
    write_ppm(good, picture(20, 10, 2));
    std::ofstream(machine_root() / "bad.ps") << "%!PS\nnosuchoperator\n";
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* message;
    };
    const std::string bad = (machine_root() / "bad.ps").string(),
                      missing = (machine_root() / "missing.png").string();
    const Case cases[] = {
        {{}, 2, "no output named"},
        {{"-o", out.string()}, 2, "no file to print"},
        {{good.string()}, 2, "no output named"},
        {{"--copies", "0", "-o", out.string(), good.string()}, 2, "copies must be 1 to 999"},
        {{"--copies", "x", "-o", out.string(), good.string()}, 2, "--copies needs a number"},
        {{"--resolution", "200", "-o", out.string(), good.string()}, 2, "300 or 150"},
        {{"--frobnicate", "-o", out.string(), good.string()}, 2, "unknown option --frobnicate"},
        {{"-o", out.string(), missing}, 3, "cannot read "},
        {{"-o", out.string(), good.string(), bad}, 3, "Ghostscript cannot render it"},
        {{"-o", "-", good.string(), missing}, 3, "cannot read "},
        {{"-o", (machine_root() / "no" / "such" / "folder.job").string(), good.string()}, 1, "cannot write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::ofstream(out) << "an earlier job";
        const Outcome r = writer(c.arguments);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
        if (c.code == 3) {
            EXPECT_EQ(lines(r.err), 1) << r.err;
            EXPECT_NE(r.err.find(c.arguments.back()), std::string::npos) << r.err; // names the file
        }
        EXPECT_EQ(file_text(out), "an earlier job"); // untouched, and no partial job beside it
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(machine_root()))
            files += entry.path().filename().string().starts_with("out.job");
        EXPECT_EQ(files, 1u);
    }
}

class PrintProgramTest : public spooler::testing::SpoolerTest {
protected:
    Outcome print(const std::vector<std::string>& arguments) {
        return run_program(QVR_PRINT_PROGRAM, arguments, machine_root());
    }
    void install_printer() {
        const Outcome added = run_program(QVR_ADDPRINTER_PROGRAM, {}, machine_root());
        ASSERT_EQ(added.code, 0) << added.err;
    }
    DWORD jobs_queued() {
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterA(const_cast<LPSTR>("VH Lumora Photo Printer"), &h, nullptr));
        DWORD needed = 0, count = 99;
        std::vector<BYTE> buffer(4096);
        EXPECT_TRUE(EnumJobsA(h, 0, 100, 1, buffer.data(), DWORD(buffer.size()), &needed, &count));
        ClosePrinter(h);
        return count;
    }
};

TEST_F(PrintProgramTest, WithoutThePrinterInstalledItSaysSo) {
    const Outcome r = print({(kTestData / "testpage.ps").string()});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("\"VH Lumora Photo Printer\" is not installed"), std::string::npos) << r.err;
}

TEST_F(PrintProgramTest, AnInputItCannotReadLeavesNoJobBehind) {
    install_printer();
    std::ofstream(machine_root() / "bad.ps") << "%!PS\nnosuchoperator\n";
    std::ofstream(machine_root() / "notes.txt") << "not a picture\n";
    const std::string good = (kTestData / "testpage.ps").string();
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {{(machine_root() / "missing.png").string()}, 3, "cannot open it: No such file or directory"},
        {{good, (machine_root() / "bad.ps").string()}, 3, "Ghostscript cannot render it"},
        {{good, (machine_root() / "notes.txt").string()}, 3, "not a PNM, PNG, PDF or PostScript file"},
        {{"--copies", "1000", good}, 2, "copies must be 1 to 999"},
        {{}, 2, "no file to print"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome r = print(c.arguments);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.code == 3) {
            EXPECT_EQ(lines(r.err), 1) << r.err;
            EXPECT_NE(r.err.find(c.arguments.back()), std::string::npos) << r.err;
        }
        EXPECT_EQ(jobs_queued(), 0u);
        EXPECT_EQ(spool_files(), 0u);
    }
}

} // namespace
} // namespace qvr::jobwriter::testing
