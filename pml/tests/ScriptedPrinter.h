#pragma once
// A scripted printer behind the PML manager's channel calls: it stands where
// the MLC channel manager and printer socket 1 stand, answers requests like
// a printer from a table of objects (or as a test's responder says), and
// posts the manager window the notices the channel manager would.
//
// Answers to a written request are read "from the wire" at the next poll,
// as the channel manager reads a packet when a client polls; send() delivers
// a message at once (a trap, or a reply that comes late).

#include "pml/MlcChannelApi.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

namespace qvr::pml::testing {

using Bytes = std::vector<uint8_t>;

Bytes oid_item(const Bytes& oid);
Bytes value_item(uint8_t type, const Bytes& wire);
Bytes request(uint8_t command, const Bytes& oid);
Bytes set_request(const Bytes& oid, uint8_t type, const Bytes& wire);
// A reply: the request's command with bit 7, the outcome, then the items.
Bytes reply(uint8_t command, uint8_t outcome, const Bytes& items);
Bytes concat(std::initializer_list<Bytes> parts);

class ScriptedPrinter final : public MlcChannelApi {
public:
    using Responder = std::function<std::vector<Bytes>(const Bytes& request)>;

    ScriptedPrinter();

    // The object table the default responder answers from.
    void set_object(const Bytes& oid, uint8_t type, const Bytes& wire);
    Bytes object_value(const Bytes& oid);
    // Replaces the default responder.
    void set_responder(Responder responder);
    // A printer that answers requests like the table says.
    std::vector<Bytes> answer_from_table(const Bytes& request);
    // Holds back every answer until release_held() (a printer that is late).
    void hold_answers(bool hold);
    void release_held();

    // Delivers a message now; `count` is the length the notice gives (the
    // message's own length when negative).
    void send(const Bytes& message, int32_t count = -1);
    // Messages delivered and not yet read.
    size_t unread();
    // The link is lost: the channel's closed notice.
    void drop_link();

    int32_t open_result = 1;
    int32_t close_result = 1;
    // When set, write returns this instead of the length.
    std::optional<int32_t> write_result;

    struct OpenCall {
        uint8_t port, socket, type;
        uint16_t size;
        HWND window;
        uint16_t message;
        uint32_t user_value;
        uint8_t status_level;
    };
    std::vector<OpenCall> opens();
    int closes();
    std::vector<Bytes> requests(); // every write but trap acknowledgements
    int acks();
    // A request was written while an earlier one had not had its answer
    // read.
    bool overlapped();

    int32_t open_channel(uint8_t port, uint8_t printer_socket, uint8_t type, uint16_t* size, uint16_t* handle,
                         HWND window, uint16_t notice_message, uint32_t user_value,
                         uint8_t* status_level) override;
    int32_t read(uint16_t handle, uint8_t* buffer, int32_t length) override;
    int32_t write(uint16_t handle, const uint8_t* data, int32_t length) override;
    int32_t close_channel(uint16_t handle) override;
    int32_t poll_channels() override;

private:
    void deliver_locked(const Bytes& message, int32_t count);
    void end_channel_locked();

    std::mutex m_mutex;
    Responder m_responder;
    std::map<Bytes, std::pair<uint8_t, Bytes>> m_objects;
    std::vector<Bytes> m_outbox; // read from the wire at the next poll
    std::vector<Bytes> m_inbox;  // in the channel's buffers, notice posted
    std::vector<Bytes> m_held;
    bool m_hold = false;
    std::vector<OpenCall> m_opens;
    int m_closes = 0;
    std::vector<Bytes> m_requests;
    int m_acks = 0;
    bool m_in_flight = false;
    bool m_overlapped = false;
    HWND m_window = 0;
    bool m_open = false; // a channel is open: what the printer sends arrives
    uint32_t m_user_value = 0;
    uint16_t m_message = 0;
};

} // namespace qvr::pml::testing
