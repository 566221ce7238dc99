/*
 * Checks the text form of a port's configuration and how a bus is built from such files. Settings
 * are formatted and parsed back, malformed texts must be refused as a whole, and finally files
 * saved under the machine's root are loaded into a bus whose ports, status lines and page folders
 * are examined.
 */
#include "sim/Bus.h"

#include "platform/testing/TestMachine.h"

#include <fstream>
#include <gtest/gtest.h>

namespace qvr::sim {
namespace {

class PortConfigTest : public qvr::testing::MachineTest {};

TEST_F(PortConfigTest, FormattedConfigParsesBackToTheSamePort) {
    PortConfig c;
    c.chip.kind = ChipKind::EcpBrokenFifo;
    c.chip.base = 0x278;
    c.chip.fifo_depth = 32;
    c.chip.dma = 1;
    c.chip.irq = 2;
    // A default PortConfig already has a printer, so this needs no set-up; a port without one has
    // to reset it, as done further down.
    auto& p = *c.printer;
    // The value contains an equals sign of its own, so a line may be split only at its first one.
    p.device_id = "MFG:VH;MDL:Lumora=Photo;";
    p.device_id_length = 7;
    p.device_id_pause_after = 5;
    p.device_id_pause_ms = 10'000;
    p.accepted = {0x00, 0x10};
    // An empty list has to survive as empty. A default printer accepts link byte 0x10, so if the
    // list were left out of the text, parsing would bring that default back.
    p.link_accepted = {};
    p.condition = Condition::PaperOut;
    p.echo = false;
    p.faults.events = {{2, FaultAction::Delay, 120'000, 0}, {36, FaultAction::Withhold, 0, 3}};
    p.faults.forward_stop = ForwardStop{100, 32};
    p.faults.refused = {0x04};
    p.faults.periph_request_without_data = true;
    p.layers.engine = {120, 1500, 3};
    p.layers.mlc.loopback = {LoopbackKind::Slow, 40};

    auto back = parse_port_config(format_port_config(c));
    ASSERT_TRUE(back.ok()) << back.error().describe();
    // Comparing texts covers whatever the formatter writes, but a field it forgot would be missing
    // from both sides. The checks below therefore look at single fields.
    EXPECT_EQ(format_port_config(*back), format_port_config(c));
    EXPECT_EQ(back->printer->device_id, p.device_id);
    EXPECT_EQ(back->printer->faults.events[1].occurrence, 3u);
    EXPECT_EQ(back->printer->layers.engine.sheets, 3u);
    EXPECT_EQ(back->printer->layers.mlc.loopback.kind, LoopbackKind::Slow);
    EXPECT_EQ(back->printer->layers.mlc.loopback.delay_ms, 40u);

    PortConfig none;
    none.printer.reset();
    auto absent = parse_port_config(format_port_config(none));
    ASSERT_TRUE(absent.ok());
    EXPECT_FALSE(absent->printer.has_value());
}

TEST_F(PortConfigTest, BadInputIsRejectedWithItsLine) {
    const char* bad[] = {
        "kind = ecp\n",                          // outside a section
        "[chip]\nkind = parallel\n",             // unknown kind
        "[chip]\nfifo_depth = 0\n",              // out of range
        "[chip]\nfifo_depth = 70000\n",
        "[chip]\nbase = -1\n",
        "[chip]\ncolour = red\n",                // unknown key
        "[printer]\naccept = 0x100\n",
        "[faults]\nforward_stop = 10 33\n",      // only 36 or 32
        "[faults]\ndelay = 2\n",
        "[engine]\nspeed = fast\n",
        "[engine]\ndrying_ms = 4000000\n",
        "[engine]\nink = 3\n",
        "[mlc]\nloopback = slow\n",           // slow needs its milliseconds
        "[mlc]\nloopback = split 2\n",
        "[mlc]\nloopback = backwards\n",
        "[nonsense]\n",
        "[chip\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        auto r = parse_port_config(text);
        EXPECT_FALSE(r.ok());
    }
    // This is nothing but one long comment, so only its size can get it refused.
    EXPECT_FALSE(parse_port_config(std::string(70 * 1024, '#')).ok());
    EXPECT_FALSE(parse_port_config("[printer]\ndevice_id = " + std::string(5000, 'x') + "\n").ok());
    // Comment and blank lines count too: the bad value is on the fourth line of the text.
    auto r = parse_port_config("# comment\n[chip]\n\nkind = nonsense\n");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().what.find("line 4"), std::string::npos);
}

TEST_F(PortConfigTest, BusFromMachineLoadsThePortFilesATestWrote) {
    {
        auto bus = Bus::from_machine();
        ASSERT_TRUE(bus.ok());
        // The BIOS data area keeps the port bases as words, LPT1 at 0x408 and LPT2 at 0x40A. With
        // no files written yet, the bus has one port at 0x378.
        EXPECT_EQ((*bus)->bios_word(0x408), 0x378);
        EXPECT_EQ((*bus)->bios_word(0x40A), 0);
    }
    PortConfig lpt2;
    lpt2.chip.base = 0x278;
    lpt2.printer->condition = Condition::Offline;
    ASSERT_TRUE(save_port_config(port_config_path(1), lpt2).ok());
    // Ports are numbered from 0 in the code and from 1 in the file names.
    EXPECT_EQ(port_config_path(1), machine_root() / "printer" / "lpt2.ini");
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(port_config_path(1)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(port_config_path(1).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    auto bus = Bus::from_machine();
    ASSERT_TRUE(bus.ok());
    // Once a port file exists, the default first port is no longer added.
    EXPECT_EQ((*bus)->bios_word(0x408), 0);
    EXPECT_EQ((*bus)->bios_word(0x40A), 0x278);
    // The status register is at base + 1, and its low three bits are masked off. In 0x48 nAck and
    // nFault are high, Select is low, and bit 7, which is inverted, reads busy.
    EXPECT_EQ((*bus)->in8(0x279) & 0xF8, 0x48);

    // The machine's printers print into its pages folders, paced as their files say.
    ASSERT_NE((*bus)->stack(1)->engine, nullptr);
    EXPECT_EQ(&(*bus)->stack(1)->mlc.sink(), (*bus)->stack(1)->engine.get());
    EXPECT_EQ(pages_path(0), machine_root() / "printer" / "pages");
    EXPECT_EQ(pages_path(1), machine_root() / "printer" / "pages" / "lpt2");
    EXPECT_EQ(Bus().stack(0)->engine, nullptr) << "a bus of its own keeps the bytes";

    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the load. One bad file fails the whole bus, even with a good lpt2.ini beside it.
    std::ofstream(port_config_path(2)) << "[chip]\nkind = what\n";
    EXPECT_FALSE(Bus::from_machine().ok());
}

} // namespace
} // namespace qvr::sim
