#include "LessonJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/crc.hpp>
#include <cerrno>
#include <system_error>
#include <utility>

namespace voxtal {
namespace journal {
namespace {

using Crc32c = boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true>;

constexpr std::string_view kMagic = "VOXJ";
constexpr uint32_t kVersion = 1;

uint32_t Checksum(const char* data, std::size_t size) {
    Crc32c crc;
    crc.process_bytes(data, size);
    return crc.checksum();
}

template <class T>
void Put(std::string& out, T value) {
    using U = std::make_unsigned_t<T>;
    auto u = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<char>(u & 0xFF));
        u = static_cast<U>(u >> 8);
    }
}

// Starts a record; Finish fills in its length and appends its check.
std::size_t Begin(std::string& out, Type type) {
    const std::size_t at = out.size();
    Put<uint32_t>(out, 0);
    out.push_back(static_cast<char>(type));
    return at;
}

void Finish(std::string& out, std::size_t at) {
    const auto length = static_cast<uint32_t>(out.size() - at - 5);
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    Put<uint32_t>(out, Checksum(out.data() + at, out.size() - at));
}

void PutDevice(std::string& out, std::string_view token, std::string_view address, int32_t grade) {
    Put<int32_t>(out, grade);
    Put<uint32_t>(out, static_cast<uint32_t>(token.size()));
    out.append(token).append(address);
}

// Reads a payload front to back; any read past its end fails the record.
class Cursor {
public:
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
    template <class T>
    bool Get(T& value) {
        if (bytes_.size() < sizeof(T)) return false;
        std::make_unsigned_t<T> u = 0;
        for (std::size_t i = 0; i < sizeof(T); ++i)
            u |= static_cast<std::make_unsigned_t<T>>(
                static_cast<std::make_unsigned_t<T>>(static_cast<unsigned char>(bytes_[i]))
                << (8 * i));
        value = static_cast<T>(u);
        bytes_.remove_prefix(sizeof(T));
        return true;
    }
    bool Take(std::size_t n, std::string_view& part) {
        if (bytes_.size() < n) return false;
        part = bytes_.substr(0, n);
        bytes_.remove_prefix(n);
        return true;
    }
    std::string_view Rest() { return std::exchange(bytes_, std::string_view()); }
    bool AtEnd() const { return bytes_.empty(); }

private:
    std::string_view bytes_;
};

struct KnownText {
    std::string text;
    uint32_t nameSize = 0;
    bool voter = false;
};

bool GetDevice(Cursor& c, std::string_view& token, std::string_view& address, int32_t& grade) {
    uint32_t size = 0;
    if (!c.Get(grade) || !c.Get(size) || !c.Take(size, token)) return false;
    address = c.Rest();
    return true;
}

}  // namespace

ReadResult Read(std::string_view bytes, Sink& sink) {
    ReadResult result;
    std::unordered_map<uint32_t, KnownText> texts;
    std::size_t at = 0;
    while (bytes.size() - at >= kRecordOverhead) {
        uint32_t length = 0;
        Cursor head(bytes.substr(at, 4));
        head.Get(length);
        if (length > bytes.size() - at - kRecordOverhead) break;
        const std::size_t checked = 5 + std::size_t{length};
        uint32_t check = 0;
        Cursor tail(bytes.substr(at + checked, 4));
        tail.Get(check);
        if (Checksum(bytes.data() + at, checked) != check) break;
        const auto type = static_cast<Type>(static_cast<unsigned char>(bytes[at + 4]));
        Cursor c(bytes.substr(at + 5, length));
        if (result.records == 0 && type != Type::Header) break;
        bool ok = true;
        switch (type) {
            case Type::Header: {
                std::string_view magic;
                uint32_t version = 0;
                ok = result.records == 0 && c.Take(kMagic.size(), magic) && magic == kMagic &&
                     c.Get(version) && version == kVersion;
                break;
            }
            case Type::Text: {
                uint32_t id = 0, nameSize = 0;
                uint8_t voter = 0;
                ok = c.Get(id) && c.Get(voter) && c.Get(nameSize);
                if (!ok) break;
                const std::string_view text = c.Rest();
                // A voter's text is " - name(address): ".
                ok = voter == 0 || (text.size() >= std::size_t{nameSize} + 7);
                if (ok) texts[id] = KnownText{std::string(text), nameSize, voter != 0};
                break;
            }
            case Type::Vote: {
                int64_t time = 0;
                uint32_t voter = 0, grade = 0;
                uint8_t flags = 0;
                ok = c.Get(time) && c.Get(voter) && c.Get(grade) && c.Get(flags);
                const auto v = texts.find(voter);
                const auto g = texts.find(grade);
                ok = ok && v != texts.end() && v->second.voter && g != texts.end() &&
                     !g->second.voter;
                std::string_view token, address;
                int32_t deviceGrade = 0;
                if (ok && (flags & kUsesDevice)) ok = GetDevice(c, token, address, deviceGrade);
                if (ok && !(flags & kUsesDevice) && (flags & kUsesAddress)) address = c.Rest();
                if (!ok) break;
                sink.Vote(static_cast<std::time_t>(time), v->second.text, v->second.nameSize,
                          g->second.text, (flags & kCounted) != 0);
                if (flags & kUsesDevice)
                    sink.Device(token, address, deviceGrade);
                else if (flags & kUsesAddress)
                    sink.Address(address);
                break;
            }
            case Type::Separator:
                sink.Separator();
                break;
            case Type::Address:
                sink.Address(c.Rest());
                break;
            case Type::Device: {
                std::string_view token, address;
                int32_t grade = 0;
                ok = GetDevice(c, token, address, grade);
                if (ok) sink.Device(token, address, grade);
                break;
            }
            case Type::State: {
                std::array<int32_t, 3> counts{};
                int64_t first = 0, last = 0;
                ok = c.Get(counts[0]) && c.Get(counts[1]) && c.Get(counts[2]) && c.Get(first) &&
                     c.Get(last);
                if (ok)
                    sink.State(counts, static_cast<std::time_t>(first),
                               static_cast<std::time_t>(last));
                break;
            }
            default:
                ok = false;
        }
        if (!ok) break;
        ++result.records;
        at += checked + 4;
        result.validBytes = at;
    }
    result.complete = result.records != 0 && result.validBytes == bytes.size();
    return result;
}

void Encoder::Header(std::string& out) const {
    const std::size_t at = Begin(out, Type::Header);
    out.append(kMagic);
    Put<uint32_t>(out, kVersion);
    Finish(out, at);
}

uint32_t Encoder::TextId(std::string& out, std::string_view text, std::size_t nameSize,
                         bool voter) {
    // A voter votes many times, mostly one after another.
    auto& last = voter ? lastVoter_ : lastGrade_;
    if (last.second && *last.second == text) return last.first;
    auto found = ids_.find(text);
    if (found == ids_.end()) {
        const uint32_t id = textBase_ | next_++;
        const std::size_t at = Begin(out, Type::Text);
        Put<uint32_t>(out, id);
        Put<uint8_t>(out, voter ? 1 : 0);
        Put<uint32_t>(out, static_cast<uint32_t>(nameSize));
        out.append(text);
        Finish(out, at);
        const std::string& kept = texts_.emplace_back(text);
        found = ids_.emplace(kept, id).first;
    }
    last = {found->second, &found->first};
    return found->second;
}

void Encoder::Vote(std::string& out, std::time_t time, std::string_view voterText,
                   std::size_t nameSize, std::string_view gradeText, bool counted,
                   std::string_view usedAddress, std::string_view deviceToken,
                   int32_t deviceGrade) {
    const uint32_t voter = TextId(out, voterText, nameSize, true);
    const uint32_t grade = TextId(out, gradeText, 0, false);
    const std::size_t at = Begin(out, Type::Vote);
    Put<int64_t>(out, time);
    Put<uint32_t>(out, voter);
    Put<uint32_t>(out, grade);
    uint8_t flags = counted ? kCounted : 0;
    if (!deviceToken.empty())
        flags |= kUsesDevice;
    else if (!usedAddress.empty())
        flags |= kUsesAddress;
    Put<uint8_t>(out, flags);
    if (flags & kUsesDevice) {
        PutDevice(out, deviceToken, usedAddress, deviceGrade);
    } else if (flags & kUsesAddress) {
        out.append(usedAddress);
    }
    Finish(out, at);
}

void Encoder::Separator(std::string& out) const {
    Finish(out, Begin(out, Type::Separator));
}

void Encoder::Address(std::string& out, std::string_view address) const {
    const std::size_t at = Begin(out, Type::Address);
    out.append(address);
    Finish(out, at);
}

void Encoder::Device(std::string& out, std::string_view token, std::string_view address,
                     int32_t grade) const {
    const std::size_t at = Begin(out, Type::Device);
    PutDevice(out, token, address, grade);
    Finish(out, at);
}

void Encoder::State(std::string& out, const std::array<int32_t, 3>& counts, std::time_t first,
                    std::time_t last) const {
    const std::size_t at = Begin(out, Type::State);
    for (int32_t n : counts) Put<int32_t>(out, n);
    Put<int64_t>(out, first);
    Put<int64_t>(out, last);
    Finish(out, at);
}

bool WriteSnapshot(const Lesson& lesson, const std::function<bool(std::string_view)>& write) {
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    Encoder encoder(kSnapshotText);
    std::string out;
    encoder.Header(out);
    bool ok = true;
    const auto spill = [&] {
        if (ok && out.size() >= kChunk) {
            ok = write(out);
            out.clear();
        }
    };
    lesson.records.ForEachEntry([&](const store::Entry& e, const store::View& view) {
        if (!ok) return;
        if (e.IsVote()) {
            const store::Text& voter = view.TextOf(e.voter);
            encoder.Vote(out, static_cast<std::time_t>(e.time), voter.text, voter.nameSize,
                         view.TextOf(e.grade()).text, e.kind() == store::Kind::Counted);
        } else {
            encoder.Separator(out);
        }
        spill();
    });
    for (const std::string& address : lesson.addresses) {
        encoder.Address(out, address);
        spill();
    }
    for (const auto& [token, vote] : lesson.devices) {
        encoder.Device(out, token, vote.address, vote.grade);
        spill();
    }
    encoder.State(out, lesson.summary.counts, lesson.summary.firstVote, lesson.summary.lastVote);
    return ok && (out.empty() || write(out));
}

std::string SnapshotOf(const Lesson& lesson) {
    std::string bytes;
    WriteSnapshot(lesson, [&bytes](std::string_view part) {
        bytes.append(part);
        return true;
    });
    return bytes;
}

}  // namespace journal

namespace {

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

LessonJournal::~LessonJournal() {
    Stop();
}

void LessonJournal::Start(std::string path, int syncMs, std::size_t maxBytes,
                          RestartRequest restart, Warning warning) {
    Stop();
    path_ = std::move(path);
    period_ = std::chrono::milliseconds(syncMs < 0 ? 0 : syncMs);
    maxBytes_ = maxBytes;
    restart_ = std::move(restart);
    warning_ = std::move(warning);
    std::lock_guard lock(m_);
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
}

void LessonJournal::Stop() {
    {
        std::lock_guard lock(m_);
        if (!running_) return;
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    std::lock_guard lock(m_);
    running_ = false;
    flushed_.notify_all();
    fd_.Reset();
}

void LessonJournal::Remove() {
    Stop();
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    ::unlink((path_ + ".new").c_str());
}

void LessonJournal::Flush() {
    std::unique_lock lock(m_);
    if (!running_) return;
    const uint64_t ticket = ++asked_;
    wake_.notify_one();
    flushed_.wait(lock, [&] { return done_ >= ticket || !running_; });
}

void LessonJournal::AddVote(std::time_t time, std::string_view voterText, std::size_t nameSize,
                            std::string_view gradeText, bool counted, std::string_view usedAddress,
                            std::string_view deviceToken, int32_t deviceGrade) {
    std::lock_guard lock(m_);
    // While failing, the next file is made from the lesson in memory.
    if (!running_ || !failure_.empty()) return;
    encoder_.Vote(buffer_, time, voterText, nameSize, gradeText, counted, usedAddress, deviceToken,
                  deviceGrade);
    if (period_.count() == 0) wake_.notify_one();
}

void LessonJournal::AddSeparator() {
    std::lock_guard lock(m_);
    if (!running_ || !failure_.empty()) return;
    encoder_.Separator(buffer_);
    if (period_.count() == 0) wake_.notify_one();
}

void LessonJournal::Restart(Lesson lesson) {
    std::lock_guard lock(m_);
    if (!running_) return;
    pending_ = std::move(lesson);
    buffer_.clear();
    encoder_.Reset();
    wake_.notify_one();
}

std::size_t LessonJournal::FileBytes() const {
    std::lock_guard lock(m_);
    return fileBytes_;
}

uint64_t LessonJournal::WrittenBytes() const {
    std::lock_guard lock(m_);
    return written_;
}

std::string LessonJournal::Failure() const {
    std::lock_guard lock(m_);
    return failure_;
}

void LessonJournal::Run() {
    using Clock = std::chrono::steady_clock;
    // A failed journal tries a new file this often.
    const auto retry = std::max(period_, std::chrono::milliseconds(100));
    auto lastTry = Clock::now();
    std::unique_lock lock(m_);
    for (;;) {
        const auto due = [&] {
            return stop_ || pending_ || asked_ != done_ ||
                   (period_.count() == 0 && !buffer_.empty());
        };
        if (period_.count() == 0 && failure_.empty())
            wake_.wait(lock, due);
        else
            wake_.wait_for(lock, failure_.empty() ? period_ : retry, due);
        const uint64_t ticket = asked_;
        std::optional<Lesson> lesson = std::exchange(pending_, std::nullopt);
        std::string data;
        data.swap(buffer_);
        const bool stopping = stop_;
        const bool failed = !failure_.empty();
        lock.unlock();

        bool restart = false;
        bool written = false;
        if (lesson) {
            lastTry = Clock::now();
            written = WriteNewFile(*lesson, data);
        } else if (failed) {
            restart = Clock::now() - lastTry >= retry;
            if (restart) lastTry = Clock::now();
        } else if (!data.empty()) {
            written = Append(data);
        }
        if (written) {
            // The entries since the last new file take the room: a lesson larger than the
            // bound is not written anew after every batch.
            std::lock_guard guard(m_);
            restart = fileBytes_ > std::max(maxBytes_, 2 * snapshotBytes_);
        }
        lesson.reset();
        // The owner's lock is taken there: never with m_ held.
        if (restart && !stopping && restart_) restart_();

        lock.lock();
        done_ = ticket;
        flushed_.notify_all();
        if (stopping && !pending_ && buffer_.empty()) break;
    }
}

bool LessonJournal::WriteNewFile(const Lesson& lesson, const std::string& tail) {
    const std::string temp = path_ + ".new";
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) {
        Fail(errno);
        return false;
    }
    std::size_t bytes = 0;
    const auto write = [&](std::string_view part) {
        bytes += part.size();
        return WriteAll(fd.Get(), part);
    };
    const auto step = [this](Step s) {
        if (stepHook_) stepHook_(s);
        return true;
    };
    bool ok = journal::WriteSnapshot(lesson, write);
    const std::size_t snapshot = bytes;
    ok = ok && write(tail) && step(Step::Written) && ::fdatasync(fd.Get()) == 0 &&
         step(Step::Synced) && ::rename(temp.c_str(), path_.c_str()) == 0 && step(Step::Renamed);
    if (!ok) {
        const int code = errno;
        ::unlink(temp.c_str());
        Fail(code);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    UniqueFd folder(::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.Get());
    fd_ = std::move(fd);
    snapshotBytes_ = snapshot;
    std::string cleared;
    {
        std::lock_guard lock(m_);
        fileBytes_ = bytes;
        written_ += bytes;
        cleared.swap(failure_);
    }
    if (!cleared.empty() && warning_) warning_({});
    return true;
}

bool LessonJournal::Append(const std::string& data) {
    if (!fd_) return false;
    if (!WriteAll(fd_.Get(), data) || ::fdatasync(fd_.Get()) != 0) {
        Fail(errno);
        return false;
    }
    std::lock_guard lock(m_);
    fileBytes_ += data.size();
    written_ += data.size();
    return true;
}

void LessonJournal::Fail(int code) {
    // A file that failed part-way may end in a torn record: nothing more goes after it.
    fd_.Reset();
    std::string reason = std::error_code(code, std::generic_category()).message();
    {
        std::lock_guard lock(m_);
        const bool first = failure_.empty();
        failure_ = reason;
        buffer_.clear();
        encoder_.Reset();
        if (!first) return;
    }
    if (warning_) warning_(reason);
}

}  // namespace voxtal
