#include "simulator.h"

#include "core/text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace devsim {
namespace {

// A closed pty master reports POLLHUP continuously, so while no host has the
// port open it is checked on this period instead of being polled.
constexpr auto kHostCheckPeriod = std::chrono::milliseconds(20);
// A host that stops reading must not make the simulator grow without bound.
constexpr size_t kMaxQueued = 1 << 20;

void setRaw(int fd)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &t);
}

} // namespace

Simulator::Simulator(Options options, std::vector<Step> scriptSteps) : options_(std::move(options))
{
    int n = 0;
    for (const DeviceConfig& cfg : options_.devices) {
        devices_.emplace_back(cfg);
        devices_.back().number = ++n;
    }
    haveScript_ = !options_.scriptPath.empty();
    script_.name = "script";
    script_.steps.assign(scriptSteps.begin(), scriptSteps.end());
    script_.cursor.assign(devices_.size(), 0);
    stdin_.name = "stdin";
    stdin_.cursor.assign(devices_.size(), 0);
    stdinOpen_ = options_.readStdin;
    rng_.seed(options_.seed ? *options_.seed : std::random_device{}());
}

Simulator::~Simulator()
{
    for (Device& d : devices_) {
        if (d.fd >= 0) close(d.fd);
        removeLink(d);
    }
    if (signalFd_ >= 0) close(signalFd_);
    if (log_) std::fclose(log_);
}

void Simulator::say(const std::string& line, bool always)
{
    if (!options_.quiet || always) {
        std::fputs((line + "\n").c_str(), stdout);
        std::fflush(stdout);
    }
    if (log_) {
        std::fputs((line + "\n").c_str(), log_);
        std::fflush(log_);
    }
}

bool Simulator::plug(Device& d)
{
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
        std::fprintf(stderr, "devsim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    const char* name = ptsname(fd);
    d.path = name ? name : "";
    // Opening and closing the slave once sets raw mode (which outlives the
    // open, so a host that keeps the defaults gets no echo or line editing)
    // and puts the master into its "no host" state, which is what lets the
    // simulator notice a host opening the port.
    int slave = open(d.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave < 0) {
        std::fprintf(stderr, "devsim: cannot open %s: %s\n", d.path.c_str(), std::strerror(errno));
        close(fd);
        return false;
    }
    setRaw(slave);
    close(slave);
    d.fd = fd;
    d.hostOpen = false;
    d.nextHostCheck = Clock::now();
    d.rx = CommandReassembler();
    const std::string& link = d.model.config().link;
    if (!link.empty()) {
        struct stat st{};
        if (lstat(link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                std::fprintf(stderr, "devsim: %s exists and is not a symlink; not replacing it\n", link.c_str());
                return false;
            }
            unlink(link.c_str());
        }
        if (symlink(d.path.c_str(), link.c_str()) != 0) {
            std::fprintf(stderr, "devsim: cannot create symlink %s: %s\n", link.c_str(), std::strerror(errno));
            return false;
        }
        d.linked = true;
    }
    say("device " + std::to_string(d.number) + " " + d.path, true);
    return true;
}

void Simulator::removeLink(Device& d)
{
    if (!d.linked) return;
    d.linked = false;
    // Only remove the link if it is still ours; someone may have replaced it.
    char buf[4096];
    const std::string& link = d.model.config().link;
    ssize_t n = readlink(link.c_str(), buf, sizeof buf);
    if (n >= 0 && std::string(buf, static_cast<size_t>(n)) == d.path) unlink(link.c_str());
}

void Simulator::unplug(Device& d)
{
    if (d.fd < 0) return;
    close(d.fd);
    d.fd = -1;
    d.hostOpen = false;
    d.outq.clear();
    d.answers.clear();
    d.unplugAt.reset();
    removeLink(d);
    say("unplug " + std::to_string(d.number));
}

void Simulator::hostClosed(Device& d)
{
    d.hostOpen = false;
    d.outq.clear();
    d.nextHostCheck = Clock::now() + kHostCheckPeriod;
    // A real device's bytes are lost while no program has the port open;
    // without this the next program to open the pty would read stale frames.
    int slave = open(d.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave >= 0) {
        tcflush(slave, TCIFLUSH);
        close(slave);
    }
    say("close " + std::to_string(d.number));
}

void Simulator::checkHost(Device& d, Time now)
{
    if (d.fd < 0 || d.hostOpen || now < d.nextHostCheck) return;
    d.nextHostCheck = now + kHostCheckPeriod;
    pollfd p{d.fd, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return;
    if (p.revents & POLLHUP) {
        // The host may have written and closed between two checks.
        if (p.revents & POLLIN) readFrom(d, now);
        return;
    }
    d.hostOpen = true;
    say("open " + std::to_string(d.number));
    if (p.revents & POLLIN) readFrom(d, now);
}

void Simulator::readFrom(Device& d, Time now)
{
    char buf[512];
    for (;;) {
        ssize_t n = read(d.fd, buf, sizeof buf);
        if (n <= 0) break;
        for (RxItem& item : d.rx.feed(std::string_view(buf, static_cast<size_t>(n)))) {
            if (!item.isCommand) {
                say("skip " + std::to_string(d.number) + " " + escapeBytes(item.garbage));
                continue;
            }
            d.history.push_back(item.command.text);
            say("rx " + std::to_string(d.number) + " " + escapeBytes(item.command.text));
            auto answer = d.model.handle(item.command);
            if (!answer) continue;
            long delay = d.model.config().answerDelayMs;
            if (delay > 0) d.answers.push_back({now + std::chrono::milliseconds(delay), *answer});
            else sendFrame(d, *answer);
        }
    }
}

void Simulator::flushOut(Device& d)
{
    while (!d.outq.empty() && d.fd >= 0) {
        ssize_t n = write(d.fd, d.outq.data(), d.outq.size());
        if (n <= 0) return; // EAGAIN: POLLOUT resumes it; EIO: the host left
        d.outq.erase(0, static_cast<size_t>(n));
    }
}

std::string Simulator::noise(int count)
{
    // "S" and "X" are left out so the noise never forms or ends a frame:
    // it tests a host's resynchronisation, not its luck.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string out;
    while (static_cast<int>(out.size()) < count) {
        char c = static_cast<char>(byte(rng_));
        if (c != 'S' && c != 'X') out += c;
    }
    return out;
}

void Simulator::deliver(Device& d, const std::string& bytes)
{
    std::string tag = std::to_string(d.number) + " " + escapeBytes(bytes);
    if (d.fd < 0 || !d.hostOpen || d.outq.size() + bytes.size() > kMaxQueued) {
        say("drop " + tag);
        return;
    }
    say("tx " + tag);
    d.outq += bytes;
    flushOut(d);
}

void Simulator::sendFrame(Device& d, const std::string& frame)
{
    const Noise& n = d.model.config().noise;
    std::string prefix = n.randomCount > 0 ? noise(n.randomCount) : n.text;
    deliver(d, prefix + frame);
}

bool Simulator::awaitSatisfied(Runner& r, const Step& s)
{
    Device& d = device(s.device);
    if (s.what == "open") return d.fd >= 0 && d.hostOpen;
    if (s.what == "closed") return !d.hostOpen;
    size_t& from = r.cursor.at(static_cast<size_t>(s.device - 1));
    for (size_t i = from; i < d.history.size(); ++i) {
        if (d.history[i] == s.what) {
            from = i + 1;
            return true;
        }
    }
    return false;
}

void Simulator::execute(const Step& s, Time now)
{
    std::string dn = std::to_string(s.device);
    switch (s.kind) {
    case StepKind::Frame:
        device(s.device).model.lineFrameSent(s.line, s.frameType);
        sendFrame(device(s.device), s.bytes);
        break;
    case StepKind::Ring:
        sendFrame(device(s.device), device(s.device).model.ring(s.line, s.count));
        break;
    case StepKind::Raw:
        deliver(device(s.device), s.bytes);
        break;
    case StepKind::Noise:
        deliver(device(s.device), noise(*s.count));
        break;
    case StepKind::Unplug:
        if (device(s.device).fd < 0) say("error device " + dn + " is already unplugged");
        unplug(device(s.device));
        break;
    case StepKind::Plug:
        if (device(s.device).fd >= 0) say("error device " + dn + " is already plugged in");
        else if (!plug(device(s.device))) say("error device " + dn + " could not be plugged in");
        break;
    case StepKind::Silent:
        device(s.device).model.config().silent = s.flag;
        break;
    case StepKind::Delay:
        device(s.device).model.config().answerDelayMs = s.ms;
        break;
    case StepKind::Echo:
        say("echo " + s.what);
        break;
    case StepKind::Exit:
        quit_ = true;
        break;
    case StepKind::Wait:
    case StepKind::Await:
        break; // handled by advance()
    }
    (void)now;
}

void Simulator::advance(Runner& r, Time now)
{
    while (!quit_) {
        if (r.until) {
            if (now < *r.until) return;
            r.until.reset();
        }
        if (r.steps.empty()) return;
        Step s = r.steps.front();
        if (s.kind == StepKind::Await) {
            if (!awaitSatisfied(r, s)) {
                if (s.timeoutMs < 0) return;
                if (!r.awaitDeadline) r.awaitDeadline = now + std::chrono::milliseconds(s.timeoutMs);
                if (now < *r.awaitDeadline) return;
                say("timeout " + std::to_string(s.device) + " " + s.what);
            }
            r.awaitDeadline.reset();
        } else if (s.kind == StepKind::Wait) {
            r.until = now + std::chrono::milliseconds(s.ms);
        } else {
            execute(s, now);
        }
        r.steps.pop_front();
    }
}

void Simulator::queueStdinLine(std::string_view line)
{
    std::vector<ScriptError> errors;
    auto steps = parseLine(line, ++stdinLine_, static_cast<int>(devices_.size()), errors);
    for (const ScriptError& e : errors) {
        std::string msg = "stdin:" + std::to_string(e.line) + ": " + e.message;
        std::fprintf(stderr, "devsim: %s\n", msg.c_str());
        say("error " + msg);
    }
    stdin_.steps.insert(stdin_.steps.end(), steps.begin(), steps.end());
}

void Simulator::readStdin()
{
    char buf[4096];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        stdinOpen_ = false;
        if (!stdinBuffer_.empty()) queueStdinLine(stdinBuffer_);
        stdinBuffer_.clear();
        return;
    }
    stdinBuffer_.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = stdinBuffer_.find('\n')) != std::string::npos) {
        queueStdinLine(std::string_view(stdinBuffer_).substr(0, nl));
        stdinBuffer_.erase(0, nl + 1);
    }
}

int Simulator::run()
{
    if (!options_.logPath.empty()) {
        log_ = std::fopen(options_.logPath.c_str(), "a");
        if (!log_) {
            std::fprintf(stderr, "devsim: cannot open log %s: %s\n", options_.logPath.c_str(), std::strerror(errno));
            return 1;
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    sigaddset(&mask, SIGHUP);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    signalFd_ = signalfd(-1, &mask, SFD_CLOEXEC);
    if (signalFd_ < 0) {
        std::fprintf(stderr, "devsim: signalfd: %s\n", std::strerror(errno));
        return 1;
    }

    const Time start = Clock::now();
    for (Device& d : devices_) {
        if (!plug(d)) return 1;
        if (d.model.config().unplugAfterMs >= 0)
            d.unplugAt = start + std::chrono::milliseconds(d.model.config().unplugAfterMs);
    }
    say("ready", true);

    std::vector<pollfd> fds;
    std::vector<Device*> polled;
    while (!quit_) {
        Time now = Clock::now();
        for (Device& d : devices_) {
            checkHost(d, now);
            if (d.unplugAt && now >= *d.unplugAt) unplug(d);
            // Due answers go out in the order they became due.
            std::stable_sort(d.answers.begin(), d.answers.end(),
                             [](const PendingAnswer& a, const PendingAnswer& b) { return a.due < b.due; });
            while (!d.answers.empty() && d.answers.front().due <= now) {
                std::string frame = d.answers.front().frame;
                d.answers.erase(d.answers.begin());
                sendFrame(d, frame);
            }
        }
        advance(script_, now);
        advance(stdin_, now);
        if (haveScript_ && !scriptEnded_ && script_.done()) {
            scriptEnded_ = true;
            say("end script");
            if (options_.exitAfterScript) quit_ = true;
        }
        if (options_.readStdin && !stdinOpen_ && stdin_.done()) quit_ = true;
        if (quit_) break;

        std::optional<Time> wake;
        auto consider = [&](std::optional<Time> t) {
            if (t && (!wake || *t < *wake)) wake = t;
        };
        for (Runner* r : {&script_, &stdin_}) {
            consider(r->until);
            consider(r->awaitDeadline);
            // A fresh await with a timeout has no deadline yet; the next
            // pass sets it, so come back at once.
            if (!r->until && !r->steps.empty() && r->steps.front().kind == StepKind::Await &&
                r->steps.front().timeoutMs >= 0 && !r->awaitDeadline)
                consider(now);
        }
        fds.clear();
        polled.clear();
        fds.push_back({signalFd_, POLLIN, 0});
        if (stdinOpen_) fds.push_back({STDIN_FILENO, POLLIN, 0});
        for (Device& d : devices_) {
            if (d.fd < 0) continue;
            for (const PendingAnswer& a : d.answers) consider(a.due);
            consider(d.unplugAt);
            if (!d.hostOpen) {
                consider(d.nextHostCheck);
                continue;
            }
            short events = POLLIN;
            if (!d.outq.empty()) events |= POLLOUT;
            fds.push_back({d.fd, events, 0});
            polled.push_back(&d);
        }
        int timeout = -1;
        if (wake) {
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(ms, 0, 60000));
        }
        if (poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "devsim: poll: %s\n", std::strerror(errno));
            return 1;
        }
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (read(signalFd_, &info, sizeof info) > 0) quit_ = true;
        }
        size_t k = 1;
        if (stdinOpen_) {
            if (fds[k].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) readStdin();
            ++k;
        }
        for (Device* d : polled) {
            short rev = fds[k++].revents;
            if (rev & (POLLIN | POLLHUP | POLLERR)) readFrom(*d, now);
            if (rev & POLLOUT) flushOut(*d);
            if (rev & (POLLHUP | POLLERR)) hostClosed(*d);
        }
    }
    return 0;
}

} // namespace devsim
