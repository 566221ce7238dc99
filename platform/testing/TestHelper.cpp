// qvrtesthelper: the scripted child process of cross-process tests. The
// step language is documented in HelperProcess.h.

#include "platform/kernel/CommandLine.h"
#include "platform/kernel/Kernel.h"
#include "platform/machine/Machine.h"
#include "platform/testing/HelperProcess.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace qvr::kernel;
using qvr::Result;

namespace {

// The exit codes a test gets from HelperProcess::wait_exit.
enum Exit { kPassed = 0, kStepFailed = 1, kBadScript = 2 };

// Thrown from any depth of a step and caught in main, which ends the script there.
struct Failure {
    std::string why;
};

using Words = std::vector<std::string>;

// Splits at runs of white space, so a word cannot hold a space. A blank step gives no words, and
// callers skip it before they look at w[0].
Words split(const std::string& step) {
    std::istringstream in(step);
    Words w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

// Base 0 lets strtoul take "16" and "0x10" alike, but it also reads a leading zero as octal: "010"
// is 8.
uint32_t number(const std::string& s) {
    if (s == "inf")
        return kInfinite;
    char* end = nullptr;
    const unsigned long v = std::strtoul(s.c_str(), &end, 0);
    // An empty string leaves end at the terminator, just as a good number does, so it needs its
    // own test.
    if (s.empty() || *end != 0)
        throw Failure{"not a number: " + s};
    return static_cast<uint32_t>(v);
}

// Scripts write these same words as the expectation of a wait step, and wait_one compares them as
// text, so a changed word breaks scripts.
const char* status_name(WaitStatus s) {
    switch (s) {
    case WaitStatus::Signalled: return "signalled";
    case WaitStatus::Abandoned: return "abandoned";
    case WaitStatus::TimedOut: return "timeout";
    }
    return "?";
}

// Runs one script. run() walks the steps, step() carries out one and returns its outcome, and
// report() writes that down; a failure leaves all three as an exception. Steps pass objects to one
// another by name through m_handles and m_views.
class Helper {
public:
    Helper(std::string tag, std::string command_line) : m_tag(std::move(tag)), m_command_line(std::move(command_line)) {
        std::filesystem::create_directories(qvr::machine::root() / "helpers");
        m_report.open(qvr::testing::helper_report_path(m_tag), std::ios::app);
    }

    // Runs steps [begin, end); a loop body is run by its "loop" step.
    void run(const std::vector<std::string>& steps, size_t begin, size_t end) {
        // With "loop 3", "add m 0", "end", "close m", the loop at 0 finds its end at 2, runs the
        // range [1, 2) three times, and goes on at 3. The loop and end steps write no report line,
        // while the body writes its lines on every pass.
        for (size_t i = begin; i < end; ++i) {
            const Words w = split(steps[i]);
            if (w.empty())
                continue;
            if (w[0] == "loop") {
                const size_t close = matching_end(steps, i);
                for (uint32_t n = number(arg(w, 1)); n > 0; --n)
                    run(steps, i + 1, close);
                i = close;
                continue;
            }
            // The step runs before its line is written, so a failing step leaves no line of its
            // own, only the FAIL line from main.
            report(steps[i], step(w));
        }
    }

    void report(const std::string& step, const std::string& outcome) {
        // std::endl flushes, so the lines of finished steps are in the file even when SIGKILL ends
        // the process next.
        m_report << step << " -> " << outcome << std::endl;
    }

private:
    static const std::string& arg(const Words& w, size_t i) {
        if (i >= w.size())
            throw Failure{"missing argument " + std::to_string(i) + " of " + w[0]};
        return w[i];
    }

    // Counts nesting from the loop step itself: for loop, loop, add, end, end the depth goes 1, 2,
    // 2, 1, 0, and the result is index 4.
    static size_t matching_end(const std::vector<std::string>& steps, size_t loop) {
        int depth = 0;
        for (size_t i = loop; i < steps.size(); ++i) {
            const Words w = split(steps[i]);
            if (w.empty())
                continue;
            depth += w[0] == "loop" ? 1 : w[0] == "end" ? -1 : 0;
            if (depth == 0)
                return i;
        }
        throw Failure{"loop without end"};
    }

    // Unwraps a kernel result or turns its error into a Failure, so the steps need no error paths
    // of their own.
    template <typename T> static T must(Result<T> r, const std::string& what) {
        if (!r)
            throw Failure{what + ": " + r.error().describe()};
        return std::move(r).value();
    }
    // For calls without a value. Steps use it on the left of a comma, as in "must(...), "ok"",
    // where the outcome is the right side.
    static void must(Result<void> r, const std::string& what) {
        if (!r)
            throw Failure{what + ": " + r.error().describe()};
    }

    Handle handle(const std::string& name) {
        auto it = m_handles.find(name);
        if (it == m_handles.end())
            throw Failure{"no handle named " + name};
        return it->second;
    }

    // The offset counts bytes, so 8 is the third 32-bit value. The script has to keep it inside
    // the view.
    uint32_t* at(const std::string& name, const std::string& offset) {
        auto it = m_views.find(name);
        if (it == m_views.end())
            throw Failure{"no view named " + name};
        return reinterpret_cast<uint32_t*>(static_cast<char*>(it->second) + number(offset));
    }

    // Files the handle under the script's name; the outcome shows whether another process had made
    // the object before.
    std::string created(const Created& c, const std::string& name) {
        m_handles[name] = c.handle;
        return c.already_existed ? "existed" : "created";
    }

    // Needs the mapping's handle under the same name already. The right side is evaluated first,
    // so a failed mapping leaves no entry behind.
    void view(const std::string& name) { m_views[name] = must(map_view(handle(name)), "map_view " + name); }

    std::string wait_one(const Words& w) {
        auto r = must(wait_for_single(handle(arg(w, 1)), number(arg(w, 2))), "wait " + w[1]);
        const std::string got = status_name(r.status);
        const std::string& expect = arg(w, 3);
        // An abandoned mutex still passes to the waiter. "wait m 1000 owned" therefore passes
        // after the owner died, and reports "abandoned", not "owned".
        const bool owned = r.status != WaitStatus::TimedOut;
        if (expect != "any" && expect != got && !(expect == "owned" && owned))
            throw Failure{"wait " + w[1] + " gave " + got + ", expected " + expect};
        return got;
    }

    std::string wait_any(const Words& w) {
        std::vector<Handle> list;
        // Names begin at word 3, so "waitany 1000 1 a b" expects b, and its outcome then reads
        // "index 1".
        for (size_t i = 3; i < w.size(); ++i)
            list.push_back(handle(w[i]));
        auto r = must(wait_for_multiple(list, number(arg(w, 1))), "waitany");
        const std::string got = r.status == WaitStatus::TimedOut ? "timeout" : "index " + std::to_string(r.index);
        const std::string& expect = arg(w, 2);
        if (expect != (r.status == WaitStatus::TimedOut ? "timeout" : std::to_string(r.index)))
            throw Failure{"waitany gave " + got + ", expected " + expect};
        return got;
    }

    // Both events are manual-reset and stay set. A "go" given early lets the helper straight
    // through, and so does a second visit to the same barrier, for example in a loop: each stop
    // needs a name of its own.
    std::string barrier(const std::string& name) {
        using qvr::testing::helper_barrier_name;
        const Handle arrived = must(create_event(helper_barrier_name(m_tag, name, "arrived"), Reset::Manual,
                                                 InitialState::Clear), "barrier")
                                   .handle;
        const Handle go = must(create_event(helper_barrier_name(m_tag, name, "go"), Reset::Manual,
                                            InitialState::Clear), "barrier")
                              .handle;
        must(set_event(arrived), "barrier arrive");
        must(wait_for_single(go, kInfinite), "barrier wait");
        return "ok"; // both handles stay open: the test may look at them later
    }

    // Returns the outcome for the report or throws Failure. The steps that do not come back (hold,
    // kill, exit) write their line themselves beforehand.
    std::string step(const Words& w) {
        const std::string& op = w[0];
        if (op == "mutex" || op == "mutex.owned")
            return created(must(create_mutex(arg(w, 1), op == "mutex" ? InitialOwner::No : InitialOwner::Yes),
                                "create_mutex"),
                           w[1]);
        if (op == "mutex.open") {
            m_handles[arg(w, 1)] = must(open_mutex(w[1]), "open_mutex " + w[1]);
            return "ok";
        }
        if (op == "event") {
            const Reset reset = arg(w, 2) == "manual" ? Reset::Manual : Reset::Auto;
            return created(must(create_event(arg(w, 1), reset, InitialState::Clear), "create_event"), w[1]);
        }
        if (op == "event.open") {
            m_handles[arg(w, 1)] = must(open_event(w[1]), "open_event " + w[1]);
            return "ok";
        }
        if (op == "set")
            return must(set_event(handle(arg(w, 1))), "set_event"), "ok";
        if (op == "reset")
            return must(reset_event(handle(arg(w, 1))), "reset_event"), "ok";
        if (op == "wait")
            return wait_one(w);
        if (op == "waitany")
            return wait_any(w);
        if (op == "release")
            return must(release_mutex(handle(arg(w, 1))), "release_mutex " + w[1]), "ok";
        // Passes only when the kernel returns an error; a release that works is the failure here.
        if (op == "release.refused") {
            if (release_mutex(handle(arg(w, 1))).ok())
                throw Failure{"release of " + w[1] + " was not refused"};
            return "refused";
        }
        if (op == "map") {
            // created() files the handle that view() looks up, so this has to come first.
            const std::string outcome =
                created(must(create_file_mapping(arg(w, 1), number(arg(w, 2))), "create_file_mapping"), w[1]);
            view(w[1]);
            return outcome;
        }
        if (op == "map.open") {
            m_handles[arg(w, 1)] = must(open_file_mapping(w[1]), "open_file_mapping " + w[1]);
            view(w[1]);
            return "ok";
        }
        if (op == "commit" || op == "decommit") {
            void* p = at(arg(w, 1), arg(w, 2));
            const uint32_t size = number(arg(w, 3));
            return must(op == "commit" ? commit(p, size) : decommit(p, size), op), "ok";
        }
        if (op == "write") {
            *at(arg(w, 1), arg(w, 2)) = number(arg(w, 3));
            return "ok";
        }
        if (op == "check") {
            const uint32_t v = *at(arg(w, 1), arg(w, 2));
            if (v != number(arg(w, 3)))
                throw Failure{"read " + std::to_string(v) + ", expected " + w[3]};
            return "ok";
        }
        if (op == "tid") {
            *at(arg(w, 1), arg(w, 2)) = current_thread_id();
            return "ok";
        }
        if (op == "check.base") {
            const uint32_t v = *at(arg(w, 1), arg(w, 2));
            // The value is the address at which another process sees the area. It matches only
            // when both views lie at the same address. The lookup by [] adds nothing, since at()
            // has already found the name.
            if (v != address32(m_views[w[1]]))
                throw Failure{"another process sees the area at " + std::to_string(v)};
            return "ok";
        }
        if (op == "add") {
            // volatile keeps the read and the write apart, and the sleep between them invites
            // another process in. Without a mutex two helpers can both read 5 and both store 6,
            // which loses one count.
            volatile uint32_t* p = at(arg(w, 1), arg(w, 2));
            const uint32_t v = *p;
            sleep_ms(0);
            *p = v + 1;
            return "ok";
        }
        if (op == "close") {
            // A mapping has a view and a handle under one name, and the view goes first; other
            // objects have only the handle. Afterwards the name is free again, and steps that
            // still use it fail.
            if (auto v = m_views.find(arg(w, 1)); v != m_views.end()) {
                must(unmap_view(v->second), "unmap_view");
                m_views.erase(v);
            }
            must(close_handle(handle(w[1])), "close_handle");
            m_handles.erase(w[1]);
            return "ok";
        }
        if (op == "echo") {
            // Looked up once, so a round costs only the wait and the set when a benchmark times
            // it. IN should be an auto-reset event: a manual one would stay set and let the rounds
            // run on without the other side.
            const Handle in = handle(arg(w, 1)), out = handle(arg(w, 2));
            for (uint32_t n = number(arg(w, 3)); n > 0; --n) {
                must(wait_for_single(in, kInfinite), "echo wait");
                must(set_event(out), "echo set");
            }
            return "ok";
        }
        if (op == "barrier")
            return barrier(arg(w, 1));
        if (op == "cmdline")
            return m_command_line;
        if (op == "start.cmdline") {
            const Words args{"--tag", arg(w, 1), "cmdline"};
            const Handle child = must(start_process("qvrtesthelper", args), "start_process").handle;
            // The outcome tells only that the child ended. The command line it saw is in the
            // child's own report, under the given tag.
            const WaitStatus ended = must(wait_for_single(child, kInfinite), "wait for the child").status;
            (void)close_handle(child);
            return status_name(ended);
        }
        if (op == "sleep")
            return sleep_ms(number(arg(w, 1))), "ok";
        if (op == "hold") {
            report("hold", "holding");
            // pause() returns after a handled signal, hence the loop.
            for (;;)
                ::pause();
        }
        if (op == "kill") {
            // Written first, because SIGKILL leaves no time for it. The process ends without
            // releasing or closing anything, which is how a script leaves a mutex abandoned.
            report("kill", "killing");
            ::raise(SIGKILL);
        }
        if (op == "exit") {
            report("exit", "exiting");
            // std::exit does not unwind main, so the Helper is not destroyed; its report was
            // flushed line by line.
            std::exit(static_cast<int>(number(arg(w, 1))));
        }
        // An "end" without a loop also lands here.
        throw Failure{"unknown step " + op};
    }

    std::string m_tag;
    std::string m_command_line;
    std::ofstream m_report;
    // The names are this process's own; a mapping has an entry here and one in m_views.
    std::map<std::string, Handle> m_handles;
    std::map<std::string, void*> m_views;
};

} // namespace

int main(int argc, char** argv) {
    // Without a tag there is no report file to write to, so the complaint goes to stderr alone.
    if (argc < 3 || std::string(argv[1]) != "--tag") {
        std::fprintf(stderr, "usage: qvrtesthelper --tag TAG STEP...\n");
        return kBadScript;
    }
    Helper helper(argv[2], own_command_line(argc, argv));
    // Each argument is one whole step, spaces included. No steps at all count as passed.
    const std::vector<std::string> steps(argv + 3, argv + argc);
    try {
        helper.run(steps, 0, steps.size());
    } catch (const Failure& f) {
        // The line reads "step -> FAIL: why", so HelperProcess::outcomes() returns the reason as
        // its last entry.
        helper.report("step", "FAIL: " + f.why);
        std::fprintf(stderr, "qvrtesthelper %s: %s\n", argv[2], f.why.c_str());
        return kStepFailed;
    }
    return kPassed;
}
