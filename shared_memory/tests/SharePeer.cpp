// share_peer: a process that works on a shared area for the tests, driven
// one command per line on stdin, one reply line per command on stdout.
//
//   create NAME SIZE FLAGS   CreateMapMemArea       -> "ok BASE CREATED" | "fail"
//   release                  ReleaseMapMemArea      -> "ok"
//   named NAME SIZE          AllocateNamedMapMem    -> key (decimal)
//   free NAME                FreeNamedMapMemName    -> "ok"
//   write KEY VALUE          lock by key, store a u32, unlock -> "ok" | "fail"
//   read KEY                 lock by key, load the u32, unlock -> value | "fail"
//   hold [MUTEX]             owns the named mutex (default: the area's) -> "held",
//                            and keeps it
//   work SEED STEPS PAUSE    random allocate/free/reallocate and named blocks,
//                            checking its own blocks' bytes; after PAUSE steps
//                            (0: never) replies "paused" and waits for a line
//                            -> "done" | "bad STEP WHAT"
//   check                    the area checker under the area mutex -> "clean" | problems
//
// The area is the one this peer last created.

#include "qvrshare.h"

#include "platform/kernel/Mutex.h"
#include "platform/kernel/Wait.h"
#include "shared_memory/AreaChecker.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace {

void* g_area = nullptr;
std::string g_name;

void reply(const std::string& line) {
    std::cout << line << std::endl;
}

// This peer's own handle to the area mutex, opened once.
qvr::kernel::Handle area_mutex() {
    static qvr::kernel::Handle handle = 0;
    if (handle == 0) {
        auto m = qvr::kernel::create_mutex("MAPMEM_" + g_name, qvr::kernel::InitialOwner::No);
        handle = m ? m->handle : 0;
    }
    return handle;
}

std::string work(uint32_t seed, int steps, int pause_at) {
    std::mt19937 rng(seed);
    struct Block {
        uint32_t size;
        uint8_t fill;
    };
    std::map<uint8_t*, Block> mine;
    uint8_t next_fill = 1;
    const auto holds = [](uint8_t* p, const Block& b) {
        for (uint32_t i = 0; i < b.size; ++i)
            if (p[i] != b.fill)
                return false;
        return true;
    };
    int shared_held[4] = {0, 0, 0, 0};
    for (int step = 0; step < steps; ++step) {
        if (step == pause_at && pause_at > 0) {
            reply("paused");
            std::string ignored;
            std::getline(std::cin, ignored);
        }
        const uint32_t op = rng() % 12;
        const uint32_t size = rng() % 8 == 0 ? rng() % 40000 : rng() % 500;
        if (op < 5 || mine.empty()) {
            auto* p = static_cast<uint8_t*>(AllocateMapMem(g_area, size));
            if (!p)
                continue;
            std::memset(p, next_fill, size);
            mine[p] = {size, next_fill++};
        } else if (op < 10) {
            auto it = mine.begin();
            std::advance(it, rng() % mine.size());
            if (!holds(it->first, it->second))
                return "bad " + std::to_string(step) + " block changed under us";
            if (op < 8) {
                FreeMapMem(g_area, it->first);
                mine.erase(it);
                continue;
            }
            auto* p = static_cast<uint8_t*>(ReAllocateMapMem(g_area, it->first, size));
            if (!p)
                continue;
            const Block old = it->second;
            mine.erase(it);
            if (!holds(p, {std::min(size, old.size), old.fill}))
                return "bad " + std::to_string(step) + " reallocation lost bytes";
            std::memset(p, next_fill, size);
            mine[p] = {size, next_fill++};
        } else {
            // Named blocks that every peer shares.
            const int n = static_cast<int>(rng() % 4);
            const std::string name = "shared-" + std::to_string(n);
            if (shared_held[n] > 0 && rng() % 2) {
                FreeNamedMapMemName(g_area, name.c_str());
                --shared_held[n];
            } else if (AllocateNamedMapMem(g_area, 64, name.c_str()) != 0) {
                ++shared_held[n];
            }
        }
    }
    for (auto& [p, b] : mine) {
        if (!holds(p, b))
            return "bad end block changed under us";
        FreeMapMem(g_area, p);
    }
    for (int n = 0; n < 4; ++n)
        for (; shared_held[n] > 0; --shared_held[n])
            FreeNamedMapMemName(g_area, ("shared-" + std::to_string(n)).c_str());
    return "done";
}

} // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string cmd;
        in >> cmd;
        if (cmd == "create") {
            uint32_t size = 0, flags = 0;
            in >> g_name >> size >> flags;
            int32_t created = -1;
            g_area = CreateMapMemArea(size, g_name.c_str(), flags, &created);
            reply(g_area ? "ok " + std::to_string(reinterpret_cast<uintptr_t>(g_area)) + " " +
                               std::to_string(created)
                         : "fail");
        } else if (cmd == "release") {
            ReleaseMapMemArea(g_area);
            reply("ok");
        } else if (cmd == "named") {
            std::string name;
            uint32_t size = 0;
            in >> name >> size;
            reply(std::to_string(AllocateNamedMapMem(g_area, size, name.c_str())));
        } else if (cmd == "free") {
            std::string name;
            in >> name;
            FreeNamedMapMemName(g_area, name.c_str());
            reply("ok");
        } else if (cmd == "write" || cmd == "read") {
            uint32_t key = 0, value = 0;
            in >> key >> value;
            auto* p = static_cast<uint32_t*>(LockNamedMapMemKey(g_area, key));
            if (!p) {
                reply("fail");
                continue;
            }
            if (cmd == "write")
                *p = value;
            else
                value = *p;
            UnlockNamedMapMemKey(g_area, key);
            reply(cmd == "write" ? "ok" : std::to_string(value));
        } else if (cmd == "hold") {
            std::string mutex_name;
            in >> mutex_name;
            qvr::kernel::Handle mutex = area_mutex();
            if (!mutex_name.empty()) {
                auto m = qvr::kernel::create_mutex(mutex_name, qvr::kernel::InitialOwner::No);
                mutex = m ? m->handle : 0;
            }
            auto w = qvr::kernel::wait_for_single(mutex, qvr::kernel::kInfinite);
            reply(w.ok() ? "held" : "fail");
        } else if (cmd == "work") {
            uint32_t seed = 0;
            int steps = 0, pause_at = 0;
            in >> seed >> steps >> pause_at;
            reply(work(seed, steps, pause_at));
        } else if (cmd == "check") {
            auto w = qvr::kernel::wait_for_single(area_mutex(), qvr::kernel::kInfinite);
            if (!w.ok()) {
                reply("fail");
                continue;
            }
            const auto problems = qvr::share::check_area(*static_cast<qvr::share::SharedAreaHeader*>(g_area));
            (void)qvr::kernel::release_mutex(area_mutex());
            std::string all;
            for (const auto& p : problems)
                all += p + "; ";
            reply(problems.empty() ? "clean" : all);
        } else {
            reply("unknown " + cmd);
        }
    }
    return 0;
}
