// Trap messages: every sound group up to the first malformed one refreshes
// the cache, nothing is read outside the message, and each trap is
// acknowledged once.

#include "pml/tests/PmlFixture.h"

#include "pml/TrapTable.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace qvr::pml::testing {
namespace {

// A and B are watched in this order, so cached(0) and mark 0 belong to A and cached(1) and mark 1
// to B. The third OID is never watched.
const Bytes kOidA = {1, 1, 2, 2};
const Bytes kOidB = {1, 1, 2, 3};
const Bytes kOidOther = {1, 1, 9};

Bytes group(const Bytes& oid, const Bytes& wire) { return concat({oid_item(oid), value_item(PmlTypeEnumeration, wire)}); }

class PmlTrapTest : public PmlTest {
protected:
    void SetUp() override {
        PmlTest::SetUp();
        watch({kOidA, kOidB});
    }
    // Delivers the message and waits until the manager window has handled it
    // (a request behind it is answered only afterwards).
    void deliver(const Bytes& message) {
        m_printer.send(message);
        // The object has to be in the table, or the Get would be answered as unavailable. A failed
        // assertion leaves only this helper, and the test goes on.
        m_printer.set_object({7}, PmlTypeEnumeration, {1});
        ASSERT_EQ(transact(request(PmlCmdGet, {7})).result, 1);
    }
};

TEST_F(PmlTrapTest, GroupsUpToTheFirstMalformedOneAreStored) {
    struct Case {
        const char* name;
        Bytes trap;
        Bytes a, b; // cached values afterwards (empty: not refreshed)
        std::vector<uint16_t> marked;
    };
    // An unwatched OID or an error item does not end the walk; a malformed group does, so the
    // sound B group behind a 13-byte or empty OID is not stored. In the cut cases the header
    // promises more than is there: 0x04 0x02 announces two value bytes and one follows, 0x00 0x04
    // announces four OID bytes and two follow.
    const Case cases[] = {
        {"two groups", concat({{PmlCmdTrap}, group(kOidA, {1}), group(kOidB, {2})}), {1}, {2}, {0, 1}},
        {"error items before the OIDs",
         concat({{PmlCmdTrap}, value_item(PmlTypeErrorCode, {5}), group(kOidA, {1}),
                 value_item(PmlTypeErrorCode, {}), group(kOidB, {2})}),
         {1}, {2}, {0, 1}},
        {"an unwatched OID is passed over",
         concat({{PmlCmdTrap}, group(kOidOther, {4}), group(kOidB, {2})}), {}, {2}, {1}},
        {"second OID of 13 bytes",
         concat({{PmlCmdTrap}, group(kOidA, {1}), group(Bytes(13, 1), {2}), group(kOidB, {3})}), {1}, {}, {0}},
        {"empty OID", concat({{PmlCmdTrap}, group(kOidA, {1}), group({}, {2}), group(kOidB, {3})}), {1}, {}, {0}},
        {"value cut by the message end",
         concat({{PmlCmdTrap}, group(kOidA, {1}), oid_item(kOidB), {0x04, 0x02, 0x07}}), {1}, {}, {0}},
        {"value header cut by the message end",
         concat({{PmlCmdTrap}, group(kOidA, {1}), oid_item(kOidB), {0x04}}), {1}, {}, {0}},
        {"OID cut by the message end", concat({{PmlCmdTrap}, group(kOidA, {1}), {0x00, 0x04, 1, 1}}), {1}, {}, {0}},
        {"OID header cut by the message end", concat({{PmlCmdTrap}, group(kOidA, {1}), {0x00}}), {1}, {}, {0}},
        {"first item not an OID", concat({{PmlCmdTrap}, value_item(PmlTypeString, kOidA), group(kOidB, {2})}), {}, {},
         {}},
        {"nothing but the command", {PmlCmdTrap}, {}, {}, {}},
    };
    int acks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Watching again empties the cached values; otherwise those of the previous case would
        // pass for this one's.
        watch({kOidA, kOidB});
        // The list of marks grows over all cases, so only the part added by this message is
        // compared.
        const size_t marked_before = m_clients.marked().size();
        deliver(c.trap);
        // Malformed traps count too, even the one that is nothing but the command.
        EXPECT_EQ(m_printer.acks(), ++acks) << "acknowledged once";
        EXPECT_EQ(cached(0), c.a);
        EXPECT_EQ(cached(1), c.b);
        const auto marked = m_clients.marked();
        EXPECT_EQ(std::vector<uint16_t>(marked.begin() + long(marked_before), marked.end()), c.marked);
    }
}

// A message that ends where an inaccessible page begins: a read past its
// end faults.
class GuardedMessage {
public:
    // Maps two pages, closes the second and places the bytes so that the last one ends the first
    // page. With pages of 4096 bytes a message of 20 starts at offset 4076. The message must fit
    // in one page.
    explicit GuardedMessage(const Bytes& bytes) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        m_base = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        m_size = 2 * page;
        mprotect(m_base + page, page, PROT_NONE);
        m_data = m_base + page - bytes.size();
        std::memcpy(m_data, bytes.data(), bytes.size());
    }
    ~GuardedMessage() { munmap(m_base, m_size); }
    GuardedMessage(const GuardedMessage&) = delete;
    GuardedMessage& operator=(const GuardedMessage&) = delete;
    const uint8_t* data() const { return m_data; }

private:
    uint8_t* m_base;
    size_t m_size;
    uint8_t* m_data;
};

// The first part is 13 bytes: the command, an error item of 3 and group A of 9. An error item of 4
// and group B of 10 bring the whole to 27. The cuts run from 13 to 26, so A is always complete and
// B never is.
TEST_F(PmlTrapTest, NothingOutsideTheMessageIsRead) {
    const Bytes whole = concat({{PmlCmdTrap}, value_item(PmlTypeErrorCode, {1}), group(kOidA, {1}),
                                value_item(PmlTypeErrorCode, {1, 2}), group(kOidB, {2, 3})});
    const size_t first_end = 1 + value_item(PmlTypeErrorCode, {1}).size() + group(kOidA, {1}).size();
    for (size_t cut = first_end; cut < whole.size(); ++cut) {
        SCOPED_TRACE(::testing::Message() << "message cut to " << cut << " of " << whole.size() << " bytes");
        watch({kOidA, kOidB});
        const GuardedMessage message(Bytes(whole.begin(), whole.begin() + long(cut)));
        // Called directly, because a message sent through the printer is copied into the reader's
        // buffer and would lose the closed page behind it.
        PmlStoreTrapValues(pml(), &port0(), message.data(), int32_t(cut));
        EXPECT_EQ(cached(0), Bytes{1});
        EXPECT_EQ(cached(1), Bytes{});
    }
    // One acknowledgement for each of the 14 cuts, so the store function itself sends it and a cut
    // message does not prevent it.
    EXPECT_EQ(m_printer.acks(), int(whole.size() - first_end));
}

TEST_F(PmlTrapTest, LengthChangesReplaceTheCachedBlock) {
    deliver(concat({{PmlCmdTrap}, group(kOidA, {1})}));
    // Kept to tell a value rewritten in place from one given a new block.
    const uint32_t first = trap_entries(port0())[0].value;
    deliver(concat({{PmlCmdTrap}, group(kOidA, {2})}));
    EXPECT_EQ(trap_entries(port0())[0].value, first) << "same length, same block";
    EXPECT_EQ(cached(0), Bytes{2});
    // For a longer value only the bytes are checked, not where the block lies.
    deliver(concat({{PmlCmdTrap}, group(kOidA, {1, 2, 3})}));
    EXPECT_EQ(cached(0), (Bytes{1, 2, 3}));
    // The group is sound but its value item has length 0, which must be stored as an empty value
    // and not be skipped.
    deliver(concat({{PmlCmdTrap}, group(kOidA, {})}));
    EXPECT_EQ(trap_entries(port0())[0].value_length, 0);
    EXPECT_NE(trap_entries(port0())[0].value, 0u) << "an empty value still has a block";
    EXPECT_EQ(trap_entries(port0())[0].type, PmlTypeEnumeration) << "the cached type stays";
}

// Neither message may be acknowledged or stored. The Get inside deliver() must still succeed, so a
// dropped message, even an empty one, must not hold up the request behind it.
TEST_F(PmlTrapTest, MessagesOfOtherKindsAreDropped) {
    deliver({0x01, 0x00, 0x00});
    deliver({});
    EXPECT_EQ(m_printer.acks(), 0);
    EXPECT_EQ(cached(0), Bytes{});
}

} // namespace
} // namespace qvr::pml::testing
