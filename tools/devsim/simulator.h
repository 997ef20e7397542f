// The running simulator: pseudo-terminals, timers, stdin and the scenario
// runners around the portable device model.
#pragma once

#include "core/device.h"
#include "core/options.h"
#include "core/device_protocol.h"
#include "core/script.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace devsim {

class Simulator {
public:
    Simulator(Options options, std::vector<Step> scriptSteps);
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Runs until a signal, "exit", the end of stdin or (if asked) the end of
    // the script. Returns the process exit status.
    int run();

private:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;

    struct PendingAnswer {
        Time due;
        std::string frame;
    };

    struct Device {
        explicit Device(DeviceConfig cfg) : model(std::move(cfg)) {}
        DeviceModel model;
        int number = 0;
        int fd = -1;
        std::string path;
        bool hostOpen = false;
        Time nextHostCheck{};
        std::string outq;
        CommandReassembler rx;
        std::vector<std::string> history;
        std::vector<PendingAnswer> answers;
        std::optional<Time> unplugAt;
        bool linked = false;
    };

    struct Runner {
        std::string name;
        std::deque<Step> steps;
        std::optional<Time> until;
        std::optional<Time> awaitDeadline;
        std::vector<size_t> cursor; // per device: history already matched
        bool done() const { return steps.empty() && !until; }
    };

    bool plug(Device& d);
    void unplug(Device& d);
    void removeLink(Device& d);
    void checkHost(Device& d, Time now);
    void hostClosed(Device& d);
    void readFrom(Device& d, Time now);
    void flushOut(Device& d);
    void deliver(Device& d, const std::string& bytes);
    void sendFrame(Device& d, const std::string& frame);
    std::string noise(int count);
    void advance(Runner& r, Time now);
    bool awaitSatisfied(Runner& r, const Step& s);
    void execute(const Step& s, Time now);
    void readStdin();
    void queueStdinLine(std::string_view line);
    void say(const std::string& line, bool always = false);
    Device& device(int number) { return devices_.at(number - 1); }

    Options options_;
    std::vector<Device> devices_;
    Runner script_;
    Runner stdin_;
    bool haveScript_ = false;
    bool scriptEnded_ = false;
    bool stdinOpen_ = false;
    std::string stdinBuffer_;
    int stdinLine_ = 0;
    bool quit_ = false;
    int signalFd_ = -1;
    std::FILE* log_ = nullptr;
    std::mt19937 rng_;
};

} // namespace devsim
