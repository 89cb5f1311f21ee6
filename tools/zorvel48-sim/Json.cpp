#include "Json.h"

#include <cmath>
#include <cstdio>

#include "Snapshot.h"

namespace zorvel48::tool {

void JsonWriter::Key(const char* key)
{
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
    if (key != nullptr) {
        Quote(key);
        out_ += ':';
    }
}

JsonWriter& JsonWriter::BeginObject(const char* key)
{
    Key(key);
    out_ += '{';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndObject()
{
    out_ += '}';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::BeginArray(const char* key)
{
    Key(key);
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::EndArray()
{
    out_ += ']';
    first_.pop_back();
    return *this;
}

JsonWriter& JsonWriter::Number(const char* key, uint64_t value)
{
    Key(key);
    out_ += std::to_string(value);
    return *this;
}

JsonWriter& JsonWriter::Real(const char* key, double value)
{
    Key(key);
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", std::isfinite(value) ? value : 0.0);
    out_ += text;
    return *this;
}

JsonWriter& JsonWriter::Bool(const char* key, bool value)
{
    Key(key);
    out_ += value ? "true" : "false";
    return *this;
}

JsonWriter& JsonWriter::String(const char* key, const std::string& value)
{
    Key(key);
    Quote(value);
    return *this;
}

void JsonWriter::Quote(const std::string& value)
{
    out_ += '"';
    for (char c : value) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out_ += '\\';
            out_ += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out_ += escape;
        } else {
            out_ += c;
        }
    }
    out_ += '"';
}

namespace {

void PositionJson(JsonWriter& j, const sim::BoardPosition& p)
{
    j.BeginObject("pci")
        .Number("bus", p.bus)
        .Number("device", p.device)
        .Number("function", p.function)
        .Bool("behind_bridge", p.behindBridge)
        .Bool("foreign_bridge", p.foreignBridge);
    if (p.behindBridge || p.foreignBridge) j.Number("bridge_bus", p.bridgeBus).Number("bridge_device", p.bridgeDevice);
    j.BeginArray("bar");
    for (uint32_t bar : p.bar) j.Number(nullptr, bar);
    j.EndArray().Number("interrupt_line", p.interruptLine).Bool("msi", p.msiCapable).EndObject();
}

void BoardJson(JsonWriter& j, const BoardView& b)
{
    j.BeginObject().Number("board", static_cast<uint64_t>(b.index));
    PositionJson(j, b.position);
    j.Number("inputs", b.inputs).Number("outputs", b.outputs);

    j.BeginObject("faults");
    if (b.conditionsKnown) j.Number("shorted", b.shortedOutputs).Number("supply_mv", b.supplyMillivolts);
    j.Number("latched", b.faultStatus)
        .Bool("short_circuit", (b.faultStatus & DO_FAULT_SHORT_CIRCUIT) != 0)
        .Bool("low_supply", (b.faultStatus & DO_FAULT_LOW_SUPPLY) != 0)
        .Number("irq_enable", b.faultIrqEnable)
        .Number("irq_status", b.faultIrqStatus)
        .EndObject();

    j.BeginArray("timers");
    for (uint32_t n = 0; n < TIMER_COUNT; ++n) {
        const TimerView& t = b.timers[n];
        j.BeginObject()
            .Number("timer", n)
            .String("mode", t.Mode())
            .Number("value", t.value)
            .Number("reload", t.reload)
            .String("timebase", t.Timebase())
            .Bool("running", t.Running())
            .Bool("run_down", t.RunDown())
            .Bool("irq_enable", (t.ctrl & TIM_CTRL_IRQ_ENABLE) != 0)
            .Number("irq_status", t.irqStatus)
            .Number("ctrl", t.ctrl)
            .Number("status", t.status)
            .EndObject();
    }
    j.EndArray();

    j.BeginArray("counters");
    for (uint32_t n = 0; n < COUNTER_COUNT; ++n) {
        const CounterView& c = b.counters[n];
        j.BeginObject()
            .Number("counter", n)
            .Number("value", c.value)
            .Number("reload", c.reload)
            .Bool("running", c.Running())
            .String("direction", c.Up() ? "up" : "down")
            .String("edges", c.Edges())
            .Bool("end_reached", c.EndReached())
            .Bool("irq_enable", (c.ctrl & CNT_CTRL_IRQ_ENABLE) != 0)
            .Number("irq_status", c.irqStatus);
        if (b.conditionsKnown) j.Real("signal_hz", c.signalHertz);
        j.EndObject();
    }
    j.EndArray();

    j.BeginObject("event_logic")
        .Number("mask1", b.evlMask1)
        .Number("mask2", b.evlMask2)
        .String("logic", b.Logic())
        .Bool("running", b.EventLogicRunning())
        .Bool("pending", b.EventLogicPending())
        .Number("status", b.evlStatus)
        .EndObject();

    j.BeginObject("interrupt")
        .Bool("condition", b.condition)
        .Number("irq_enable", b.irqEnable)
        .Bool("line_masked", b.lineMasked)
        .EndObject();
    j.EndObject();
}

}  // namespace

std::string RigJson(const RigView& rig)
{
    JsonWriter j;
    j.BeginObject()
        .String("rig", rig.name)
        .String("topology", rig.topology)
        .String("clock", rig.virtualClock ? "virtual" : "monotonic")
        .Number("now_ns", rig.nowNs)
        .Number("board_count", static_cast<uint64_t>(rig.boardCount))
        .BeginArray("boards");
    for (const BoardView& b : rig.boards) BoardJson(j, b);
    j.EndArray().EndObject();
    return j.Text() + "\n";
}

}  // namespace zorvel48::tool
