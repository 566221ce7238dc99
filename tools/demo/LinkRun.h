#pragma once
// qvrdemo link: every link mode through the raw port of LPT1, as the port
// link library offers them, with what the printer received and how fast.

namespace qvr::demo {

// 0 the run went through; 1 no printer, or LPT1 could not be opened; 2 a
// transfer failed, or what came back differs from what was sent.
int run_link_modes();

} // namespace qvr::demo
