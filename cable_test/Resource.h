#pragma once
// The ids of the cable test's resources (QvrWire.rc).

namespace qvr::cable {

constexpr int IDD_CABLETEST = 102;
constexpr int IDI_CABLETEST = 128;
constexpr int IDC_MESSAGE = 1002;
constexpr int IDC_PICTURE = 1004;
constexpr int IDC_PROGRESS = 1007;

// The wizard's messages: each step shows string t and its buttons t + 1 and t + 2.
constexpr int IDS_LOOKING = 13;
constexpr int IDS_TESTING = 37;

} // namespace qvr::cable
