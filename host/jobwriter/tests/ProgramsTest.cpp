// qvrjobwriter and qvrprint run as the programs they are: their command
// lines, exit codes and messages, and what they leave behind when an input
// cannot be read.

#include "host/jobwriter/JobWriter.h"
#include "host/jobwriter/tests/MachineProcesses.h"
#include "host/jobwriter/tests/Pictures.h"
#include "platform/files/tests/ChildProcess.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/user/MessageBoxScript.h"
#include "platform/user/Types.h"
#include "platform/user/tests/Watchdog.h"
#include "platform/vxd/tests/HostTestSupport.h"
#include "sim/ControlServer.h"
#include "sim/Journal.h"
#include "sim/PortConfig.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qvr::jobwriter::testing {
namespace {

namespace fs = std::filesystem;
// The folder comes from the build as a macro. The tests count on its testpage.ps having exactly
// two pages: job page totals, page file names and the copy order below are all worked out from
// that.
const fs::path kTestData = QVR_JOBWRITER_TEST_DATA;

// The code stays -1 until the child has been waited for, and -1 is also what a wait gives for a
// child ended by a signal, so it never passes for one of the programs' own exit codes.
struct Outcome {
    int code = -1;
    std::string output; // the standard output and error
};

// A file that does not exist reads as an empty string, not as an error. The polling tests rely on
// this: they may look at a child's output before the child has written any of it.
std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `program` with `arguments` as a child process, bounded in time.
Outcome run_program(const char* program, const std::vector<std::string>& arguments, const fs::path& scratch) {
    // The name is fixed, so two runs with the same scratch folder must not overlap. Tests that
    // need programs running side by side start their own ChildProcess with an output file for
    // each.
    const fs::path output = scratch / "output.txt";
    Outcome r;
    {
        files::testing::ChildProcess child(program, arguments, output.string());
        r.code = child.wait(std::chrono::seconds(120));
    }
    // Read only after the scope above has ended the child object, so everything the program wrote
    // is there; then the file is removed, and the next run in the same folder starts from nothing.
    r.output = file_text(output);
    fs::remove(output);
    return r;
}

// Counts line ends, not lines of text: a message without its final newline counts as 0. An
// expected count of 1 therefore also requires the message to end its line.
int lines(const std::string& text) {
    return int(std::count(text.begin(), text.end(), '\n'));
}

// Writes a binary PPM: a text header with the largest sample value, 255, then the samples with
// nothing between rows. `image.rgb` must hold exactly width x height x 3 bytes, top row first, or
// the reader sees a short or shifted picture.
void write_ppm(const fs::path& path, const PageImage& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.rgb.data()), std::streamsize(image.rgb.size()));
}

// Each test works in the folder machine_root() gives it, where the inputs, the job and the
// captured output all lie; the directory scans below therefore look for name prefixes and not for
// an empty folder.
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
    // These options must say the same as the flags given to the program below: two copies,
    // landscape, 150 dpi. The job made here in the test's own process is the yardstick for both
    // runs, so a change to one needs the same change to the other.
    const JobOptions options{2, Orientation::Landscape, 150};
    // The count is of pages, not of sheets: one from the picture and two from testpage.ps make 3,
    // although two copies are asked for.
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
    ASSERT_EQ(to_file.code, 0) << to_file.output;
    // Compared as a plain truth value, so a mismatch does not pour two binary jobs into the test
    // log.
    EXPECT_TRUE(file_text(out) == expected);

    arguments = flags;
    arguments.insert(arguments.end(), {"-o", "-", a.string(), files[1].string()});
    const Outcome to_stdout = writer(arguments);
    ASSERT_EQ(to_stdout.code, 0) << to_stdout.output;
    // The captured output holds both streams, so equality here also proves that the standard error
    // stayed empty.
    EXPECT_TRUE(to_stdout.output == expected); // and nothing else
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
    // The codes fall into three groups: 2 for a command line that cannot be used, 3 for an input
    // that cannot be read, 1 for an output that cannot be written. Two of the cases put a readable
    // file before the unreadable one, to show that nothing is delivered for the good file either.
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
        // Written afresh for each case, so that each is checked against an intact earlier job and
        // a case that spoils it does not make the later ones fail too.
        std::ofstream(out) << "an earlier job";
        const Outcome r = writer(c.arguments);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        // A printer job contains escape bytes and the messages do not, so a single one in the
        // output means that part of a job got out. This matters most for the case with `-o -`,
        // where the first file could have been sent before the second failed.
        EXPECT_EQ(r.output.find('\x1b'), std::string::npos) << "a job on the standard output";
        if (c.code == 3) {
            EXPECT_EQ(lines(r.output), 1) << r.output;
            // The unreadable file is the last argument in every case with code 3; a new case has
            // to keep that order for this check to hold.
            EXPECT_NE(r.output.find(c.arguments.back()), std::string::npos) << r.output; // names the file
        }
        EXPECT_EQ(file_text(out), "an earlier job"); // untouched, and no partial job beside it
        // A job being written lies beside its output under a longer name that starts with
        // "out.job.". The scan counts such names together with out.job itself, so 1 means only the
        // earlier job and 2 or more means a leftover.
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(machine_root()))
            files += entry.path().filename().string().starts_with("out.job");
        EXPECT_EQ(files, 1u);
    }
}

// A page scaled to fit its sheet is said on the standard error, and the job
// on the standard output stays whole.
TEST_F(JobWriterProgramTest, APageScaledToFitIsSaidBesideTheJob) {
    const fs::path wide = machine_root() / "wide.ppm", out = machine_root() / "out.job";
    PageImage image = picture(3000, 200, 8);
    // picture() leaves the right quarter white, here columns 2250 to 2999. One black pixel in the
    // last column makes the ink reach the full 3000 columns, so the picture really is wider than
    // the sheet.
    std::fill_n(image.pixel(2999, 0), 3, 0);
    write_ppm(wide, image);
    const Outcome r = writer({"-o", out.string(), wide.string()});
    ASSERT_EQ(r.code, 0) << r.output;
    // The whole output is compared, so the notice has to appear once, with no other line around
    // it.
    EXPECT_EQ(r.output, "qvrjobwriter: " + wide.string() +
                            ", page 1: 3000 x 200 pixels at 300 dpi, larger than the letter sheet: scaled to 84.9 % and "
                            "centred\n");
    std::string expected;
    // The empty options match a run without flags. The job computed here goes through the same
    // scaling, so the file must equal it byte for byte, with no trace of the notice inside.
    ASSERT_EQ(std::get<uint32_t>(write_files({wide}, {}, [&](std::span<const uint8_t> bytes) {
                  expected.append(bytes.begin(), bytes.end());
                  return true;
              })),
              1u);
    EXPECT_TRUE(file_text(out) == expected);
}

// Interrupted while Ghostscript renders, the job writer leaves nothing in the
// temporary folder nor beside its output, and Ghostscript ends with it.
TEST_F(JobWriterProgramTest, InterruptedItLeavesNoTemporaryFileAndNoGhostscript) {
    const user::testing::Watchdog watchdog{std::chrono::seconds(120)};
    const fs::path tmp = machine_root() / "tmp", spin = machine_root() / "spin.ps", out = machine_root() / "out.job";
    fs::create_directory(tmp);
    // The page is finished by showpage, and then the empty loop never ends. Ghostscript is thus
    // sure to be still running when the signal comes, however slow or fast the machine is.
    std::ofstream(spin) << "%!PS\n0 0 10 10 rectfill showpage\n{ } loop\n";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ::setenv("TMPDIR", tmp.c_str(), 1);
        // The child takes over the environment as it starts, so TMPDIR needs to be set only around
        // this line; the test's own process then goes back to its usual temporary folder.
        files::testing::ChildProcess child(QVR_JOBWRITER_PROGRAM, {"-o", out.string(), spin.string()});
        ::unsetenv("TMPDIR");
        // Ghostscript runs (its folder is there) and the job is begun beside OUT.
        ASSERT_TRUE(vxd::testing::eventually(
            [&] {
                // Both flags start again at false on each poll, so the folder, the pending job and
                // the one Ghostscript have to be seen in the same look. A signal sent any earlier
                // could arrive before there was something to clean up.
                bool folder = false, pending = false;
                for (const auto& entry : fs::directory_iterator(tmp))
                    folder |= entry.path().filename().string().starts_with("qvrjobwriter-");
                for (const auto& entry : fs::directory_iterator(machine_root()))
                    pending |= entry.path().filename().string().starts_with("out.job.");
                return folder && pending && machine_processes("gs").size() == 1;
            },
            std::chrono::seconds(60)));
        ASSERT_EQ(::kill(child.pid(), signal), 0);
        // The writer has to clean up and still die of the signal. If it caught the signal and left
        // with an exit code of its own, the wait would give that code and not -1.
        EXPECT_EQ(child.wait(std::chrono::seconds(30)), -1); // ended by the signal
        // Checked at once, without polling: the removal has to be finished before the process
        // ends. The same goes for the files beside the output.
        EXPECT_TRUE(fs::is_empty(tmp));
        for (const auto& entry : fs::directory_iterator(machine_root()))
            EXPECT_FALSE(entry.path().filename().string().starts_with("out.job")) << entry.path();
        // Ghostscript is a separate process and may be seen in /proc for a moment after its parent
        // has gone, so this check gets up to ten seconds.
        EXPECT_TRUE(vxd::testing::eventually([] { return machine_processes("gs").empty(); },
                                             std::chrono::seconds(10)));
    }
}

class PrintProgramTest : public spooler::testing::SpoolerTest {
protected:
    Outcome print(const std::vector<std::string>& arguments) {
        return run_program(QVR_PRINT_PROGRAM, arguments, machine_root());
    }
    // A failed assertion here returns only from this helper, not from the test that called it. A
    // caller that must stop wraps the call in ASSERT_NO_FATAL_FAILURE, as the SetUp further down
    // does.
    void install_printer() {
        const Outcome added = run_program(QVR_ADDPRINTER_PROGRAM, {}, machine_root());
        ASSERT_EQ(added.code, 0) << added.output;
    }
    // The spooler's ids of the printer's jobs, in its order.
    std::vector<DWORD> queued_ids() {
        // Gives an empty list when the printer cannot be opened or the listing fails, so a caller
        // has to check the size before it uses an id.
        std::vector<DWORD> ids;
        HANDLE h = nullptr;
        if (!OpenPrinterA(const_cast<LPSTR>("VH Lumora Photo Printer"), &h, nullptr))
            return ids;
        DWORD needed = 0, count = 0;
        // The job records stand at the start of the buffer, and the strings they point to share
        // it. EnumJobs fails if the whole does not fit, and the list then stays empty.
        std::vector<BYTE> buffer(8192);
        if (EnumJobsA(h, 0, 100, 1, buffer.data(), DWORD(buffer.size()), &needed, &count))
            for (DWORD i = 0; i < count; ++i)
                ids.push_back(reinterpret_cast<const JOB_INFO_1A*>(buffer.data())[i].JobId);
        ClosePrinter(h);
        return ids;
    }
    // The expectation reports the writer's output on a failure, and the code is returned as well,
    // so that a test can stop there and not submit a job that was never written.
    int writer_run(const std::vector<std::string>& arguments) {
        const Outcome r = run_program(QVR_JOBWRITER_PROGRAM, arguments, machine_root());
        EXPECT_EQ(r.code, 0) << r.output;
        return r.code;
    }
    DWORD jobs_queued() {
        HANDLE h = nullptr;
        EXPECT_TRUE(OpenPrinterA(const_cast<LPSTR>("VH Lumora Photo Printer"), &h, nullptr));
        // The count starts at 99, not 0: if the listing fails and leaves it alone, a test that
        // expects an empty queue fails instead of passing by accident.
        DWORD needed = 0, count = 99;
        std::vector<BYTE> buffer(4096);
        EXPECT_TRUE(EnumJobsA(h, 0, 100, 1, buffer.data(), DWORD(buffer.size()), &needed, &count));
        ClosePrinter(h);
        return count;
    }
};

TEST_F(PrintProgramTest, WithoutThePrinterInstalledItSaysSo) {
    const Outcome r = print({(kTestData / "testpage.ps").string()});
    // Code 4 is kept for the missing printer. The file named is a readable one and the command
    // line is good, so neither 3 nor 2 could be meant.
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(lines(r.output), 1) << r.output;
    EXPECT_NE(r.output.find("\"VH Lumora Photo Printer\" is not installed"), std::string::npos) << r.output;
}

TEST_F(PrintProgramTest, AnInputItCannotReadLeavesNoJobBehind) {
    install_printer();
    const std::string good = (kTestData / "testpage.ps").string();
    struct Case {
        std::vector<std::string> arguments;
        int code;
        const char* message;
    };
    // /dev/zero never comes to an end, so it has to be refused for what it is before its contents
    // are read. The 1000 copies are one more than the limit, where the job writer's test above
    // tries 0, one less than the lowest.
    const Case cases[] = {
        {{(machine_root() / "missing.png").string()}, 3, "cannot open it: No such file or directory"},
        {{"/dev/zero"}, 3, "it is a device, not a file"},
        {{"--copies", "1000", good}, 2, "copies must be 1 to 999"},
        {{}, 2, "no file to print"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome r = print(c.arguments);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        if (c.code == 3) {
            EXPECT_EQ(lines(r.output), 1) << r.output;
            EXPECT_NE(r.output.find(c.arguments.back()), std::string::npos) << r.output;
        }
        // Asked after every case: an input that fails must leave neither a job in the spooler's
        // queue nor a spool file on the disk.
        EXPECT_EQ(jobs_queued(), 0u);
        EXPECT_EQ(spool_files(), 0u);
    }
}

// Among several files, each that cannot be read is named with its reason
// (a folder as a folder), the others print, and the end says which did not;
// a picture larger than the sheet is said to be scaled, and prints so.
TEST_F(PrintProgramTest, OneUnreadableFileAmongSeveralIsNamedAndTheOthersPrint) {
    install_printer();
    const fs::path bad = machine_root() / "bad.ps", notes = machine_root() / "notes.txt",
                   folder = machine_root() / "folder", wide = machine_root() / "wide.ppm";
    std::ofstream(bad) << "%!PS\nnosuchoperator\n";
    std::ofstream(notes) << "not a picture\n";
    fs::create_directory(folder);
    // At 2700 columns this is wider than the letter sheet, and picture() alone would leave columns
    // 2025 to 2699 white.
    PageImage wide_picture = picture(2700, 400, 7);
    std::fill_n(wide_picture.pixel(2699, 0), 3, 0); // inked to its right edge
    write_ppm(wide, wide_picture);
    const fs::path document = kTestData / "testpage.ps";
    // The two files that can be read stand first and last with the three bad ones between them, so
    // the last prints only if the run goes on after each failure.
    const Outcome r = print({document.string(), bad.string(), notes.string(), folder.string(), wide.string()});
    // One unreadable file is enough for code 3, even though other files printed.
    EXPECT_EQ(r.code, 3) << r.output;
    for (const std::string& said : std::vector<std::string>{
             "cannot read " + bad.string() + ": Ghostscript cannot render it",
          "cannot read " + notes.string() + ": not an image", "cannot read " + folder.string() + ": it is a folder",
          "testpage.ps: printed", "wide.ppm, page 1: 2700 x 400 pixels at 300 dpi, larger than the letter sheet",
          "wide.ppm: printed",
          "not printed, as it could not be read: " + bad.string() + ", " + notes.string() + ", " + folder.string() +
              "; the other files printed"})
        EXPECT_NE(r.output.find(said), std::string::npos) << said << "\n" << r.output;
    // The printer numbers only the jobs that reach it: testpage.ps is job 1 and the wide picture,
    // fifth on the command line, is job 2. For the same reason there must be no job 3 below.
    const auto png = sim::testing::PngFile::read(sim::pages_path(0) / "job0002-page001.png");
    ASSERT_TRUE(png);
    // The picture was scaled to fit, so the page is compared with what lay_out() makes of it and
    // not with the picture itself.
    EXPECT_EQ(wrong_pixels(*png, lay_out(wide_picture, {}).image, {}), 0);
    EXPECT_TRUE(fs::exists(sim::pages_path(0) / "job0001-page002.png"));
    EXPECT_FALSE(fs::exists(sim::pages_path(0) / "job0003-page001.png"));
    EXPECT_EQ(jobs_queued(), 0u);
    EXPECT_EQ(spool_files(), 0u);
}

// The whole road: qvrprint renders, the spooler despools to the language
// monitor, which parses and writes over MLC to the simulated printer; the
// pages it names are the pictures the job writer laid on them.
TEST_F(PrintProgramTest, FilesPrintedThroughTheSpoolerComeOutAsTheirPages) {
    install_printer();
    const fs::path photo = machine_root() / "photo.ppm";
    const PageImage picture_page = picture(420, 300, 9);
    write_ppm(photo, picture_page);
    const fs::path document = kTestData / "testpage.ps";
    const Outcome r = print({photo.string(), document.string()});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("photo.ppm: printed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("testpage.ps: printed"), std::string::npos) << r.output;

    // The photo is small enough to be laid on the sheet unscaled, so it serves as its own expected
    // page; the comparison wants white everywhere beyond it. The document's pages are added after
    // it, in the order in which the files are printed.
    std::vector<PageImage> expected = {picture_page};
    ASSERT_TRUE(read_pages(document, 300, [&](PageImage&& image) -> Result<void> {
        expected.push_back(std::move(image));
        return {};
    }));
    // Each file is a job of its own: job 1 the photo, job 2 the document's two pages.
    const std::vector<std::string> names = {"job0001-page001.png", "job0002-page001.png",
                                            "job0002-page002.png"};
    for (size_t i = 0; i < names.size(); ++i) {
        const fs::path page = sim::pages_path(0) / names[i];
        // The page number starts again with each job: the three names are page 1 of job 1, then
        // pages 1 and 2 of job 2, so only the last, at index 2, is a page 2.
        EXPECT_NE(r.output.find("page " + std::to_string(i == 2 ? 2 : 1) + ": " + page.string()),
                  std::string::npos)
            << r.output;
        const auto png = sim::testing::PngFile::read(page);
        ASSERT_TRUE(png) << page;
        EXPECT_EQ(wrong_pixels(*png, expected[i], {}), 0) << names[i];
    }
    EXPECT_EQ(jobs_queued(), 0u);
}

// A printer out of paper from the start holds the job at its first page: the
// progress says so, and once paper is loaded every page comes out, once.
TEST_F(PrintProgramTest, APrinterOutOfPaperHoldsTheJobAndTheProgressSaysSo) {
    sim::PortConfig config;
    // The condition is part of the saved configuration, so it holds from the moment the simulated
    // printer starts. It is lifted later by a control line to the running printer, not by saving
    // the file again.
    config.printer->layers.conditions.push_back("paper-out on");
    ASSERT_TRUE(sim::save_port_config(sim::port_config_path(0), config).ok());
    install_printer();
    const fs::path document = kTestData / "testpage.ps";
    const fs::path output = machine_root() / "progress.txt";
    // Run beside the test and not through print(), which would wait for an end that cannot come
    // before the test has loaded paper.
    files::testing::ChildProcess child(QVR_PRINT_PROGRAM, {"--copies", "2", document.string()},
                                       output.string());
    ASSERT_TRUE(vxd::testing::eventually(
        [&] { return file_text(output).find("printer: paper-out") != std::string::npos; },
        std::chrono::seconds(60)))
        << file_text(output);
    EXPECT_FALSE(fs::exists(sim::pages_path(0) / "job0001-page001.png")) << "a page printed without paper";
    auto loaded = sim::send_control_line("paper-out off");
    ASSERT_TRUE(loaded.ok()) << loaded.error().describe();
    ASSERT_EQ(child.wait(std::chrono::seconds(120)), 0) << file_text(output);

    std::vector<PageImage> expected;
    ASSERT_TRUE(read_pages(document, 300, [&](PageImage&& image) -> Result<void> {
        expected.push_back(std::move(image));
        return {};
    }));
    for (int page = 1; page <= 4; ++page) {
        const auto png = sim::testing::PngFile::read(sim::pages_path(0) /
                                                     ("job0001-page00" + std::to_string(page) + ".png"));
        ASSERT_TRUE(png) << page;
        // The copies of a page follow one another: printed pages 1 and 2 are both document page 1,
        // since (1 - 1) / 2 and (2 - 1) / 2 give index 0, and pages 3 and 4 give index 1. Two
        // pages in two copies make four, so a fifth would be a page printed twice.
        EXPECT_EQ(wrong_pixels(*png, expected[size_t(page - 1) / 2], {}), 0) << "page " << page;
    }
    EXPECT_FALSE(fs::exists(sim::pages_path(0) / "job0001-page005.png"));
}

// No printer on the port: the monitor's question shows while the job waits
// for the printer, and Ctrl-C cancels the job and says so.
TEST_F(PrintProgramTest, WithoutAPrinterTheQuestionShowsAndCtrlCCancelsTheJob) {
    sim::PortConfig config;
    config.printer.reset();
    ASSERT_TRUE(sim::save_port_config(sim::port_config_path(0), config).ok());
    install_printer();
    const fs::path photo = machine_root() / "photo.ppm";
    write_ppm(photo, picture(200, 100, 2));
    const fs::path output = machine_root() / "progress.txt";
    files::testing::ChildProcess child(QVR_PRINT_PROGRAM, {photo.string()}, output.string());
    const auto shows = [&](const std::string& text) {
        return vxd::testing::eventually([&] { return file_text(output).find(text) != std::string::npos; },
                                        std::chrono::seconds(60));
    };
    ASSERT_TRUE(shows("printer's spooler: Unable to communicate with the photo printer. Check to make sure"))
        << file_text(output);
    ASSERT_TRUE(shows("waiting: Unable to communicate with the photo printer.")) << file_text(output);
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    // Unlike the job writer, which dies of the signal, qvrprint handles it: it cancels the job,
    // says so and exits with 1. A result of -1 here would mean that it was killed before it could
    // cancel.
    EXPECT_EQ(child.wait(std::chrono::seconds(60)), 1) << file_text(output);
    const std::string text = file_text(output);
    EXPECT_NE(text.find("cancelling job "), std::string::npos) << text;
    EXPECT_NE(text.find("photo.ppm was cancelled (Ctrl-C): 0 of 1 pages printed"), std::string::npos) << text;
    // The question came again and again; it shows once.
    EXPECT_EQ(text.find("printer's spooler: "), text.rfind("printer's spooler: ")) << text;
    EXPECT_EQ(jobs_queued(), 0u);
    EXPECT_EQ(spool_files(), 0u);
}

// Another printer on the port, and Cancel at the monitor's question: the job
// ends saying so in the system's words, with nothing printed.
TEST_F(PrintProgramTest, AnotherPrinterOnThePortAndCancelEndsTheJobWithTheQuestionsWords) {
    sim::PortConfig config;
    config.printer->device_id = "MFG:VH;MDL:Zephrin 200;CMD:PJL,MLC;CLS:PRINTER;";
    ASSERT_TRUE(sim::save_port_config(sim::port_config_path(0), config).ok());
    install_printer();
    // The answer has to be queued before the job is printed: the question comes up in the
    // spooler's process while print() is blocking the test. It is addressed to that program by
    // name.
    user::MessageBoxScript::queue_answer("qvrspoold", IDCANCEL);
    const fs::path photo = machine_root() / "photo.ppm";
    write_ppm(photo, picture(200, 100, 2));
    const Outcome r = print({photo.string()});
    EXPECT_EQ(r.code, 1) << r.output;
    const std::string question = "The port you have selected is currently connected to some printer other than "
                                 "the photo printer. Please connect the photo printer and try again.";
    EXPECT_NE(r.output.find("printer's spooler: " + question), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("photo.ppm was cancelled at the question: " + question + " (0 of 1 pages printed)"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(jobs_queued(), 0u);
}

// The road taken apart while it prints: a job long enough to cut into
// (six copies of a large picture), the programs that cut into it, and the
// printer's record of each job.
class PrintRoadAcceptanceTest : public PrintProgramTest {
protected:
    // Whichever step fails, the test body does not run on a machine that is only half set up.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PrintProgramTest::SetUp());
        ASSERT_NO_FATAL_FAILURE(install_printer());
        write_ppm(long_file(), long_picture);
    }
    fs::path long_file() const { return machine_root() / "long.ppm"; }
    // Enough copies that pages are still to come when the first one has appeared; that is the
    // moment at which the tests below cut in.
    static constexpr int kLongCopies = 6;

    // The printer's record of its job `number` ("job N complete: ..."), once it ended; "" when it does not.
    std::string printer_record(uint32_t number) {
        // The space at the end keeps job 1 from matching job 10.
        const std::string head = "job " + std::to_string(number) + " ";
        std::string record;
        vxd::testing::eventually(
            [&] {
                // An event about a job that is still open is passed over, even if it mentions
                // printed pages. What stands before "job N" in the event is cut off, so that
                // callers can test how the record begins with rfind(..., 0).
                for (const auto& event : sim::read_journal().events_with(head))
                    if (event.find("printed") != std::string::npos &&
                        event.find(head + "open") == std::string::npos)
                        record = event.substr(event.find(head));
                return !record.empty();
            },
            std::chrono::seconds(120));
        return record;
    }
    static fs::path page_file(uint32_t job, int page) {
        // The widths are minimums, not limits. With the longest numbers the two types can hold,
        // the name takes 33 characters and its terminator, which fits in 40.
        char name[40];
        std::snprintf(name, sizeof name, "job%04u-page%03d.png", job, page);
        return sim::pages_path(0) / name;
    }
    static bool page_comes(uint32_t job, int page) {
        return vxd::testing::eventually([&] { return fs::exists(page_file(job, page)); },
                                        std::chrono::seconds(120));
    }
    // Pages `first`.. of the printer's job `job` are `image` laid out by `options`, pixel for pixel.
    static void expect_pages(uint32_t job, int first, int last, const PageImage& image,
                             const JobOptions& options) {
        // Laid out once, because all the pages in the range are copies of the same picture.
        const PageImage laid = lay_out(image, options).image;
        for (int page = first; page <= last; ++page) {
            const auto png = sim::testing::PngFile::read(page_file(job, page));
            ASSERT_TRUE(png) << page_file(job, page);
            EXPECT_EQ(wrong_pixels(*png, laid, options), 0) << page_file(job, page);
        }
        // The job must also have no page after `last`. This proves something only once the job has
        // ended, so callers first wait for the program or for the printer's record.
        EXPECT_FALSE(fs::exists(page_file(job, last + 1)));
    }
    const PageImage long_picture = picture(700, 600, 3);
    // Used for comparing pages, also those of runs with three or six copies: there the number of
    // copies is given by the page range passed to expect_pages().
    const JobOptions portrait{1, Orientation::Portrait, 300};
    user::testing::Watchdog watchdog{std::chrono::seconds(220)};
};

TEST_F(PrintRoadAcceptanceTest, ACancelFromQvrlpMidPageClosesTheJobAndTheNextPrintsWhole) {
    const fs::path output = machine_root() / "progress.txt";
    files::testing::ChildProcess printing(
        QVR_PRINT_PROGRAM, {"--copies", std::to_string(kLongCopies), long_file().string()}, output.string());
    // With the first page out and five copies to come, the job is under way both in the spooler
    // and at the printer.
    ASSERT_TRUE(page_comes(1, 1)) << file_text(output);
    // The spooler's id is looked up, not assumed: it is a different number from the printer's own
    // job count, which names the page files and the records.
    const auto ids = queued_ids();
    ASSERT_EQ(ids.size(), 1u);
    const Outcome cancel = run_program(
        QVR_LP_PROGRAM, {"cancel", "VH Lumora Photo Printer", std::to_string(ids[0])}, machine_root());
    ASSERT_EQ(cancel.code, 0) << cancel.output;
    // Not printed whole, and it says it was cancelled.
    EXPECT_EQ(printing.wait(std::chrono::seconds(120)), 1) << file_text(output);
    EXPECT_NE(file_text(output).find("long.ppm was cancelled: "), std::string::npos) << file_text(output);

    // The printer got a closed job (its reset and the universal exit came),
    // cut short: cancelled.
    const std::string record = printer_record(1);
    EXPECT_EQ(record.rfind("job 1 cancelled: ", 0), 0u) << record;
    // The sixth page is the last of the job, so its absence shows that the cancel cut the job
    // short and did not just arrive after it.
    EXPECT_FALSE(fs::exists(page_file(1, kLongCopies))) << record;
    const auto first = sim::testing::PngFile::read(page_file(1, 1));
    ASSERT_TRUE(first);
    EXPECT_EQ(wrong_pixels(*first, long_picture, portrait), 0);
    EXPECT_EQ(jobs_queued(), 0u);

    const fs::path next = machine_root() / "next.ppm";
    const PageImage next_picture = picture(400, 300, 4);
    write_ppm(next, next_picture);
    // A new job right after the cancelled one shows that the printer was left ready: it has to be
    // counted as job 2 and come out whole, with nothing of the old job mixed in.
    const Outcome r = print({next.string()});
    ASSERT_EQ(r.code, 0) << r.output;
    EXPECT_EQ(printer_record(2).rfind("job 2 complete: ", 0), 0u);
    expect_pages(2, 1, 1, next_picture, portrait);
}

TEST_F(PrintRoadAcceptanceTest, AHostProgramKilledMidPageIsReplacedAndTheJobAndTheNextPrintWhole) {
    const fs::path output = machine_root() / "progress.txt";
    files::testing::ChildProcess printing(
        QVR_PRINT_PROGRAM, {"--copies", std::to_string(kLongCopies), long_file().string()}, output.string());
    ASSERT_TRUE(page_comes(1, 1)) << file_text(output);
    const auto hosts = machine_processes("qvrhost");
    ASSERT_EQ(hosts.size(), 1u);
    // SIGKILL cannot be caught, so the host program has no chance to finish a write or hand
    // anything over.
    ASSERT_EQ(::kill(hosts[0], SIGKILL), 0);
    EXPECT_EQ(printing.wait(std::chrono::seconds(150)), 0) << file_text(output);
    // Still job 1, and complete: the printer saw one unbroken job across the change of host
    // program. The six pages checked next show that none was lost or printed again.
    EXPECT_EQ(printer_record(1).rfind("job 1 complete: ", 0), 0u);
    expect_pages(1, 1, kLongCopies, long_picture, portrait);

    const Outcome r = print({long_file().string()});
    ASSERT_EQ(r.code, 0) << r.output;
    expect_pages(2, 1, 1, long_picture, portrait);
    EXPECT_EQ(jobs_queued(), 0u);
    // One host program at most, and not the one killed.
    const auto after = machine_processes("qvrhost");
    EXPECT_LE(after.size(), 1u);
    EXPECT_EQ(std::find(after.begin(), after.end(), hosts[0]), after.end());
}

// A spooler killed mid-page prints the job again from its start when a call
// brings it up again (qvrprint's next look at the job does): qvrprint follows
// that reprint, the printer's next job, to its end.
TEST_F(PrintRoadAcceptanceTest, ASpoolerKilledMidPagePrintsTheJobAgainAndQvrprintFollowsItToItsEnd) {
    const fs::path output = machine_root() / "progress.txt";
    files::testing::ChildProcess printing(
        QVR_PRINT_PROGRAM, {"--copies", std::to_string(kLongCopies), long_file().string()}, output.string());
    ASSERT_TRUE(page_comes(1, 1)) << file_text(output);
    const auto spoolers = machine_processes("qvrspoold");
    ASSERT_EQ(spoolers.size(), 1u);
    ASSERT_EQ(::kill(spoolers[0], SIGKILL), 0);
    EXPECT_EQ(printing.wait(std::chrono::seconds(150)), 0) << file_text(output);
    EXPECT_EQ(printer_record(1).find("job 1 complete: "), std::string::npos) << "the first attempt was cut";
    // The reprint starts from the first page as a job of its own, so all six copies belong to job
    // 2.
    EXPECT_EQ(printer_record(2).rfind("job 2 complete: ", 0), 0u);
    expect_pages(2, 1, kLongCopies, long_picture, portrait);
    // Naming page 6 by its job 2 file proves that qvrprint moved on to the reprint and did not go
    // on reporting the job that was cut.
    EXPECT_NE(file_text(output).find("page " + std::to_string(kLongCopies) + ": " +
                                     page_file(2, kLongCopies).string()),
              std::string::npos)
        << file_text(output);
    EXPECT_EQ(jobs_queued(), 0u);
}

// Two jobs rendered by the job writer (two copies of a portrait picture, a
// landscape picture) and submitted at once by two client processes print one
// after the other, each whole; the landscape page as the writer turned it.
TEST_F(PrintRoadAcceptanceTest, TwoJobsSubmittedAtOnceFromTwoProcessesPrintOneAfterTheOtherEachWhole) {
    const fs::path tall = machine_root() / "tall.ppm", wide = machine_root() / "wide.ppm";
    const PageImage tall_picture = picture(400, 500, 5), wide_picture = picture(520, 360, 6);
    write_ppm(tall, tall_picture);
    write_ppm(wide, wide_picture);
    const JobOptions copies{2, Orientation::Portrait, 300}, landscape{1, Orientation::Landscape, 300};
    const fs::path tall_job = machine_root() / "tall.job", wide_job = machine_root() / "wide.job";
    // Both jobs are written to files beforehand, so the two clients started below only have to
    // submit them, and their submissions fall close together.
    ASSERT_EQ(writer_run({"--copies", "2", "-o", tall_job.string(), tall.string()}), 0);
    ASSERT_EQ(writer_run({"--landscape", "-o", wide_job.string(), wide.string()}), 0);

    const fs::path tall_output = machine_root() / "tall.txt", wide_output = machine_root() / "wide.txt";
    files::testing::ChildProcess first(
        QVR_LP_PROGRAM, {"print", "VH Lumora Photo Printer", tall_job.string()}, tall_output.string());
    files::testing::ChildProcess second(
        QVR_LP_PROGRAM, {"print", "VH Lumora Photo Printer", wide_job.string()}, wide_output.string());
    ASSERT_EQ(first.wait(std::chrono::seconds(120)), 0) << file_text(tall_output);
    ASSERT_EQ(second.wait(std::chrono::seconds(120)), 0) << file_text(wide_output);

    // Whichever the spooler took first is the printer's job 1; the tall job has two pages.
    const std::string one = printer_record(1), two = printer_record(2);
    ASSERT_EQ(one.rfind("job 1 complete: ", 0), 0u) << one;
    ASSERT_EQ(two.rfind("job 2 complete: ", 0), 0u) << two;
    // Only the tall job has a second page, so page 2 under job 1 tells which was taken first. The
    // other job is 3 minus that number: 2 for 1, and 1 for 2. This has to come after both records,
    // when no page is still on its way.
    const uint32_t tall_number = fs::exists(page_file(1, 2)) ? 1 : 2;
    expect_pages(tall_number, 1, 2, tall_picture, copies);
    expect_pages(3 - tall_number, 1, 1, wide_picture, landscape);
    EXPECT_EQ(jobs_queued(), 0u);
}

// Two qvrprint runs at once: they take turns, and each follows its own job
// to the printer and says where its pages went.
TEST_F(PrintRoadAcceptanceTest, TwoQvrprintRunsAtOnceEachFollowTheirOwnJob) {
    const fs::path tall = machine_root() / "tall.ppm", wide = machine_root() / "wide.ppm";
    const PageImage tall_picture = picture(400, 500, 5), wide_picture = picture(520, 360, 6);
    write_ppm(tall, tall_picture);
    write_ppm(wide, wide_picture);
    const fs::path tall_output = machine_root() / "tall.txt", wide_output = machine_root() / "wide.txt";
    // Three copies against one keep the two jobs apart by their page count, since either run may
    // get to the printer first.
    files::testing::ChildProcess first(QVR_PRINT_PROGRAM, {"--copies", "3", tall.string()},
                                       tall_output.string());
    files::testing::ChildProcess second(QVR_PRINT_PROGRAM, {wide.string()}, wide_output.string());
    EXPECT_EQ(first.wait(std::chrono::seconds(120)), 0) << file_text(tall_output);
    EXPECT_EQ(second.wait(std::chrono::seconds(120)), 0) << file_text(wide_output);
    const uint32_t tall_number = fs::exists(page_file(1, 2)) ? 1 : 2;
    // Each run's output has to name the file of its own last page, under the number its job got at
    // the printer. A run that followed the other's job would name the wrong one.
    EXPECT_NE(file_text(tall_output).find("page 3: " + page_file(tall_number, 3).string()), std::string::npos)
        << file_text(tall_output);
    EXPECT_NE(file_text(wide_output).find("page 1: " + page_file(3 - tall_number, 1).string()),
              std::string::npos)
        << file_text(wide_output);
    expect_pages(tall_number, 1, 3, tall_picture, portrait);
    expect_pages(3 - tall_number, 1, 1, wide_picture, portrait);
}

} // namespace
} // namespace qvr::jobwriter::testing
