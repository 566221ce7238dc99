#include "sim/Bus.h"

#include <system_error>

namespace qvr::sim {

namespace {
constexpr uint16_t kPitCounter0 = 0x40;
constexpr uint16_t kPitCommand = 0x43;
constexpr uint32_t kBiosLptTable = 0x408;
} // namespace

PortConfigs default_ports() {
    PortConfigs ports;
    ports[0] = PortConfig{};
    return ports;
}

Bus::Bus(const PortConfigs& ports, PrintTo print) {
    for (size_t i = 0; i < ports.size(); ++i) {
        if (!ports[i])
            continue;
        const PortConfig& c = *ports[i];
        auto& port = m_ports[i];
        std::unique_ptr<Printer> printer;
        if (c.printer) {
            std::optional<std::filesystem::path> pages;
            if (print != PrintTo::KeptBytes)
                pages = pages_path(int(i));
            const EngineRuns runs = print == PrintTo::PagesBesideThePort ? EngineRuns::Beside : EngineRuns::Inline;
            port.stack = std::make_unique<PrinterStack>(*c.printer, m_log, m_clock, int(i), std::move(pages), runs);
            // Done with bytes, the engine lets the printer take the result (and
            // grant credit) at once, unless the bus is in use: its user's next
            // access takes it then. (Waiting for the lock while the driver
            // works would make every one of its register accesses hand it over.)
            if (runs == EngineRuns::Beside)
                port.stack->engine->on_bytes_done([this](EngineSink::BusLock how) {
                    std::unique_lock guard(m_mutex, std::defer_lock);
                    if (how == EngineSink::BusLock::Wait)
                        guard.lock();
                    else if (!guard.try_lock())
                        return false;
                    settle_all();
                    return true;
                });
            printer = std::make_unique<Printer>(*c.printer, port.stack->mlc, m_log, m_clock, int(i));
        }
        port.chip = std::make_unique<PortChip>(c.chip, std::move(printer), m_log, m_clock, int(i));
        if (port.stack) {
            port.stack->line = port.chip->printer();
            port.stack->apply_start_conditions(c.printer->layers);
        }
    }
}

Bus::~Bus() {
    finish_printing();
    // The engines' threads end first: none calls back into a bus that is going.
    for (auto& p : m_ports)
        if (p.stack && p.stack->engine)
            p.stack->engine->finish();
}

void Bus::finish_printing() {
    // Each round takes what the engines finished and gives them more; it ends
    // when none has more (a result nobody takes, say from a printer that no
    // longer answers, stays where it is).
    for (bool running = true; running;) {
        running = false;
        for (auto& p : m_ports)
            if (p.stack && p.stack->engine)
                p.stack->engine->wait_done();
        auto guard = lock();
        settle_all();
        for (auto& p : m_ports)
            running = running || (p.stack && p.stack->engine && p.stack->engine->running());
    }
}

Result<std::unique_ptr<Bus>> Bus::from_machine() {
    PortConfigs ports;
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        auto path = port_config_path(i);
        std::error_code ec;
        if (!std::filesystem::exists(path, ec))
            continue;
        auto config = load_port_config(path);
        if (!config)
            return config.error();
        ports[size_t(i)] = std::move(config.value());
        any = true;
    }
    return std::make_unique<Bus>(any ? ports : default_ports(), PrintTo::PagesBesideThePort);
}

PortChip* Bus::chip(int index) { return index >= 0 && index < 3 ? m_ports[size_t(index)].chip.get() : nullptr; }

Printer* Bus::printer(int index) {
    auto* c = chip(index);
    return c ? c->printer() : nullptr;
}

PrinterStack* Bus::stack(int index) {
    return index >= 0 && index < 3 ? m_ports[size_t(index)].stack.get() : nullptr;
}

ByteLink* Bus::byte_link(int index) {
    auto* s = stack(index);
    return s ? &s->plain : nullptr;
}

void Bus::set_link(int index, PrinterLink& link) {
    auto guard = lock();
    if (auto* p = printer(index))
        p->set_link(link);
}

PortChip* Bus::chip_at(uint16_t port) {
    // Trying the last chip first saves the search. The pointer cannot go stale, since ports are
    // built only in the constructor.
    if (m_last && m_last->decodes(port))
        return m_last;
    for (auto& p : m_ports)
        if (p.chip && p.chip->decodes(port))
            return m_last = p.chip.get();
    return nullptr;
}

uint8_t Bus::read(uint16_t port) {
    m_clock.tick();
    if (auto* c = chip_at(port)) {
        c->settle();
        return c->in8(port);
    }
    if (port != kPitCounter0)
        return 0xFF;
    // With 0x1234 latched, the first read gives 0x34 and the second 0x12, which ends the latch.
    // Unlatched, each byte samples the running counter anew.
    uint16_t value = m_pit_latched ? m_pit_latch : m_clock.pit_counter();
    bool high = m_pit_high_next;
    m_pit_high_next = !high;
    if (high)
        m_pit_latched = false;
    return high ? uint8_t(value >> 8) : uint8_t(value);
}

void Bus::write(uint16_t port, uint8_t value) {
    m_clock.tick();
    if (auto* c = chip_at(port)) {
        c->settle();
        c->out8(port, value);
        return;
    }
    if (port == kPitCommand && (value & 0xC0) == 0) {
        // Counter 0: a latch command (bits 5-4 zero) freezes its value; any
        // other control word reprograms it here only as far as the byte order.
        if ((value & 0x30) == 0) {
            m_pit_latch = m_clock.pit_counter();
            m_pit_latched = true;
        }
        // The next read starts with the low byte again, even if a pair was left half read.
        m_pit_high_next = false;
    }
}

uint8_t Bus::in8(uint16_t port) {
    auto guard = lock();
    return read(port);
}

void Bus::out8(uint16_t port, uint8_t value) {
    auto guard = lock();
    write(port, value);
}

void Bus::in_block(uint16_t port, uint8_t* buffer, size_t count) {
    auto guard = lock();
    for (size_t i = 0; i < count; ++i)
        buffer[i] = read(port);
}

void Bus::out_block(uint16_t port, const uint8_t* data, size_t count) {
    auto guard = lock();
    for (size_t i = 0; i < count; ++i)
        write(port, data[i]);
}

uint16_t Bus::bios_word(uint32_t address) {
    auto guard = lock();
    // Valid addresses are 0x408, 0x40A and 0x40C; 0x40A gives index 1, LPT2. An absent port reads
    // 0.
    if (address < kBiosLptTable || address >= kBiosLptTable + 6 || (address - kBiosLptTable) % 2)
        return 0;
    const auto& p = m_ports[(address - kBiosLptTable) / 2];
    return p.chip ? p.chip->base() : 0;
}

uint32_t Bus::milliseconds() {
    auto guard = lock();
    // Asking for the time costs time too, so a loop that only polls the clock still moves on.
    m_clock.tick();
    return m_clock.milliseconds();
}

void Bus::settle_all() {
    for (auto& p : m_ports)
        if (p.chip)
            p.chip->settle();
}

void Bus::advance_ms(uint64_t ms) {
    auto guard = lock();
    m_clock.advance_ms(ms);
    settle_all();
}

void Bus::advance_us(uint64_t us) {
    auto guard = lock();
    m_clock.advance_us(us);
    settle_all();
}

} // namespace qvr::sim
