/*
 * Writes and reads a lesson's journal, a file of records that each hold a 4-byte little-endian
 * payload length, a type byte, the payload and a CRC-32C over everything before it. Encoder turns
 * votes, separators, addresses, devices, comments and voting changes into Entries records, each
 * closed once it reaches kRecordBytes, and numbers every text once per file; Header and State
 * records are written whole. Read checks each record and replays it into a Sink, stopping at the
 * first damaged one. LessonJournal runs a writer thread: an Appender holds its mutex while callers
 * encode into buffer_, and Run swaps that buffer out, finishes its records and appends them with
 * fdatasync, or builds a new file from a pending lesson. A failure closes the file and drops
 * buffered entries until a new file is written.
 */
#include "LessonJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/crc.hpp>
#include <cerrno>
#include <limits>
#include <system_error>
#include <utility>

#include "Files.h"

namespace voxtal {
namespace journal {
namespace {

using Crc32c = boost::crc_optimal<32, 0x1EDC6F41, 0xFFFFFFFF, 0xFFFFFFFF, true, true>;

// Every file's Header record holds these bytes followed by kVersion, and Read refuses any other
// magic or version.
constexpr std::string_view kMagic = "VOXJ";
constexpr uint32_t kVersion = 2;

// FinishAt runs this over the length, type and payload, so a damaged length field also fails the
// check.
uint32_t Checksum(const char* data, std::size_t size) {
    Crc32c crc;
    crc.process_bytes(data, size);
    return crc.checksum();
}

// Appends value little-endian in sizeof(T) bytes, going through the unsigned type so that shifts
// bring in no sign bits; 0x01020304 becomes 04 03 02 01.
template <class T>
void Put(std::string& out, T value) {
    using U = std::make_unsigned_t<T>;
    auto u = static_cast<U>(value);
    char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<char>(u & 0xFF);
        u = static_cast<U>(u >> 8);
    }
    out.append(bytes, sizeof(T));
}

// Seven bits a byte, the lowest first; the high bit says that more follow.
char* PutVarint(char* at, uint64_t value) {
    // The caller must give room for kMaxVarint bytes, and the end is returned; 300 becomes 0xAC
    // 0x02, since 300 & 0x7F is 0x2C plus the flag and 300 >> 7 is 2.
    while (value >= 0x80) {
        *at++ = static_cast<char>((value & 0x7F) | 0x80);
        value >>= 7;
    }
    *at++ = static_cast<char>(value);
    return at;
}

// Keeps small magnitudes short as varints: 0, -1, 1, -2 become 0, 1, 2, 3. For -1 the left shift
// gives all ones except the last bit, the arithmetic shift gives all ones, and their xor is 1.
uint64_t Zigzag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

// The low bit says whether the remaining bits are flipped, so 3 becomes 1 ^ -1, which is -2.
int64_t Unzigzag(uint64_t value) {
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

// A 64-bit value needs at most ten 7-bit groups, so buffers sized from this hold any varint.
constexpr std::size_t kMaxVarint = 10;

// A varint length, then the bytes themselves, which is the form Cursor::Sized reads.
void PutSized(std::string& out, std::string_view text) {
    char size[kMaxVarint];
    out.append(size, PutVarint(size, text.size()));
    out.append(text);
}

// Starts a record; Finish fills in its length and appends its check.
std::size_t Begin(std::string& out, Type type) {
    // The returned offset is what Finish or FinishAt needs; four zero bytes hold the length's
    // place until it is known.
    const std::size_t at = out.size();
    Put<uint32_t>(out, 0);
    out.push_back(static_cast<char>(type));
    return at;
}

// The record at `at` ends at `end`; its check goes there, into 4 bytes already made.
void FinishAt(std::string& out, std::size_t at, std::size_t end) {
    // The length counts only the payload, leaving out the 4 length bytes and the type byte: a
    // record begun at 0 whose check room starts at 12 has a 7-byte payload.
    const auto length = static_cast<uint32_t>(end - at - 5);
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    // The length is written first so that the check covers it.
    const uint32_t check = Checksum(out.data() + at, end - at);
    for (std::size_t i = 0; i < 4; ++i) out[end + i] = static_cast<char>((check >> (8 * i)) & 0xFF);
}

// For the last record in out, whose check room is appended here instead of being reserved by Open.
void Finish(std::string& out, std::size_t at) {
    const std::size_t end = out.size();
    out.append(4, '\0');
    FinishAt(out, at, end);
}

// Reads a payload front to back; any read past its end fails the record.
class Cursor {
public:
    // The view is not owned, so the bytes must outlive the cursor.
    explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
    // Reads little-endian, the same way Put writes; with fewer than sizeof(T) bytes left it fails
    // and consumes nothing.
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
    // Fails, consuming nothing, when no byte without the high bit turns up within kMaxVarint bytes
    // or before the end.
    bool Varint(uint64_t& value) {
        value = 0;
        for (std::size_t i = 0; i < kMaxVarint && i < bytes_.size(); ++i) {
            const auto byte = static_cast<unsigned char>(bytes_[i]);
            value |= static_cast<uint64_t>(byte & 0x7F) << (7 * i);
            if (!(byte & 0x80)) {
                bytes_.remove_prefix(i + 1);
                return true;
            }
        }
        return false;
    }
    // A value too large for T is rejected rather than truncated, so no length or id can wrap.
    template <class T>
    bool Varint(T& value) {
        uint64_t v = 0;
        if (!Varint(v) || v > std::numeric_limits<T>::max()) return false;
        value = static_cast<T>(v);
        return true;
    }
    // A zigzag varint, refused if it falls outside int32_t.
    bool Signed(int32_t& value) {
        uint64_t v = 0;
        if (!Varint(v)) return false;
        const int64_t s = Unzigzag(v);
        if (s < std::numeric_limits<int32_t>::min() || s > std::numeric_limits<int32_t>::max())
            return false;
        value = static_cast<int32_t>(s);
        return true;
    }
    // Fails and consumes nothing when fewer than n bytes remain; part points into the same bytes.
    bool Take(std::size_t n, std::string_view& part) {
        if (bytes_.size() < n) return false;
        part = bytes_.substr(0, n);
        bytes_.remove_prefix(n);
        return true;
    }
    bool Sized(std::string_view& part) {
        std::size_t size = 0;
        return Varint(size) && Take(size, part);
    }
    bool AtEnd() const { return bytes_.empty(); }

private:
    std::string_view bytes_;
};

// What a kText entry declares: the text, the length of the name inside it, and whether it is a
// voter's text or a grade's. An id of one kind is refused wherever the other kind is needed.
struct KnownText {
    std::string text;
    uint32_t nameSize = 0;
    bool voter = false;
};
using KnownTexts = std::unordered_map<uint32_t, KnownText>;

// Token, address, then the grade as a zigzag varint, the order in which Entry and Device write
// them.
bool GetDevice(Cursor& c, std::string_view& token, std::string_view& address, int32_t& grade) {
    return c.Sized(token) && c.Sized(address) && c.Signed(grade);
}

// The entries of one record. Without a sink they are only checked (and their texts learnt), so
// that a record is given to the sink whole or not at all.
bool ReadEntries(std::string_view payload, KnownTexts& texts, Sink* sink) {
    // The voter, grade and time carry over from one vote entry to the next, but start empty and at
    // 0 in each record, which matches Encoder::Open's reset.
    Cursor c(payload);
    const KnownText* voter = nullptr;
    const KnownText* grade = nullptr;
    int64_t time = 0;
    while (!c.AtEnd()) {
        uint8_t tag = 0;
        // This read cannot fail, because the loop has already checked that bytes remain.
        c.Get(tag);
        // A tag below kEntry is a vote, and its bits say which fields follow; a larger tag is one
        // of the kinds in the switch.
        if (tag < kEntry) {
            // A bit above kNewTime is unknown, so the record fails.
            if (tag >= kNewTime * 2) return false;
            uint32_t id = 0;
            if (tag & kNewVoter) {
                // An id that does not parse or is unknown fails the record, and so does one whose
                // kind is wrong for its place.
                const auto found = c.Varint(id) ? texts.find(id) : texts.end();
                if (found == texts.end() || !found->second.voter) return false;
                voter = &found->second;
            }
            if (tag & kNewGrade) {
                const auto found = c.Varint(id) ? texts.find(id) : texts.end();
                if (found == texts.end() || found->second.voter) return false;
                grade = &found->second;
            }
            uint64_t delta = 0;
            // Without kNewTime the delta stays 0, so the sum below keeps the previous time.
            if ((tag & kNewTime) && !c.Varint(delta)) return false;
            // Wrapping, never overflowing, whatever a damaged file says.
            time = static_cast<int64_t>(static_cast<uint64_t>(time) +
                                        static_cast<uint64_t>(Unzigzag(delta)));
            // The first vote of a record must carry both ids, since nothing carries over from the
            // record before.
            if (!voter || !grade) return false;
            std::string_view token, address;
            int32_t deviceGrade = 0;
            // A device brings its own address, so a bare address is read only when there is no
            // device.
            if ((tag & kUsesDevice) && !GetDevice(c, token, address, deviceGrade)) return false;
            if (!(tag & kUsesDevice) && (tag & kUsesAddress) && !c.Sized(address)) return false;
            // In the check pass the fields are read but nothing is reported.
            if (!sink) continue;
            sink->Vote(static_cast<std::time_t>(time), voter->text, voter->nameSize, grade->text,
                       (tag & kCounted) != 0);
            if (tag & kUsesDevice)
                sink->Device(token, address, deviceGrade, false);
            else if (tag & kUsesAddress)
                sink->Address(address);
            continue;
        }
        switch (tag) {
            case kSeparator:
                if (sink) sink->Separator();
                break;
            case kText: {
                uint32_t id = 0, nameSize = 0;
                uint8_t isVoter = 0;
                std::string_view text;
                if (!c.Varint(id) || !c.Get(isVoter) || !c.Varint(nameSize) || !c.Sized(text))
                    return false;
                // A voter's text is " - name(address): ".
                if (isVoter > 1 || (isVoter && text.size() < std::size_t{nameSize} + 7))
                    return false;
                // A number is given once a file; the check pass has seen this record's own.
                if (!sink && texts.count(id) != 0) return false;
                // The pointers held in voter and grade stay valid, because inserting into an
                // unordered_map does not move its elements.
                texts[id] = KnownText{std::string(text), nameSize, isVoter != 0};
                break;
            }
            case kAddress: {
                std::string_view address;
                if (!c.Sized(address)) return false;
                if (sink) sink->Address(address);
                break;
            }
            case kDevice: {
                std::string_view token, address;
                int32_t g = 0;
                uint8_t commented = 0;
                if (!GetDevice(c, token, address, g) || !c.Get(commented) || commented > 1)
                    return false;
                if (sink) sink->Device(token, address, g, commented != 0);
                break;
            }
            case kComment: {
                int32_t g = 0;
                std::size_t place = 0;
                std::string_view text, token;
                if (!c.Signed(g) || !c.Varint(place) || !c.Sized(text) || !c.Sized(token))
                    return false;
                if (sink) sink->Comment(g, text, place, token);
                break;
            }
            case kVoting: {
                uint8_t open = 0;
                // Any byte other than 0 or 1 counts as damage.
                if (!c.Get(open) || open > 1) return false;
                if (sink) sink->Voting(open != 0);
                break;
            }
            // An unknown tag fails the record instead of being skipped.
            default:
                return false;
        }
    }
    // Reached only when the payload ends exactly after an entry.
    return true;
}

}  // namespace

// Replays records in order until one is cut short, fails its check, has an unknown type or has a
// bad payload. validBytes is the end of the last good record, and complete means the input was not
// empty and every byte of it was good.
ReadResult Read(std::string_view bytes, Sink& sink) {
    ReadResult result;
    // Text ids hold for the whole file, so the table lives across records.
    KnownTexts texts;
    std::size_t at = 0;
    // at only ever moves by whole checked records, so it never passes bytes.size() and this
    // subtraction cannot wrap.
    while (bytes.size() - at >= kRecordOverhead) {
        uint32_t length = 0;
        Cursor head(bytes.substr(at, 4));
        head.Get(length);
        // Comparing this way round keeps a huge length from overflowing at plus length.
        if (length > bytes.size() - at - kRecordOverhead) break;
        const std::size_t checked = 5 + std::size_t{length};
        uint32_t check = 0;
        Cursor tail(bytes.substr(at + checked, 4));
        tail.Get(check);
        // A check mismatch is taken as the torn end of the file.
        if (Checksum(bytes.data() + at, checked) != check) break;
        const auto type = static_cast<Type>(static_cast<unsigned char>(bytes[at + 4]));
        const std::string_view payload = bytes.substr(at + 5, length);
        Cursor c(payload);
        // A file must start with its Header; without one, none of it is read.
        if (result.records == 0 && type != Type::Header) break;
        bool ok = true;
        switch (type) {
            case Type::Header: {
                std::string_view magic;
                uint32_t version = 0;
                // Requiring records == 0 also refuses a second Header later in the file.
                ok = result.records == 0 && c.Take(kMagic.size(), magic) && magic == kMagic &&
                     c.Get(version) && version == kVersion;
                break;
            }
            case Type::Entries:
                // The record is checked before it is reported, so a sink never sees half of a bad
                // record.
                ok = ReadEntries(payload, texts, nullptr);
                if (ok) ReadEntries(payload, texts, &sink);
                break;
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
        // Nothing after a bad record is read, even if later records would pass.
        if (!ok) break;
        ++result.records;
        at += checked + 4;
        result.validBytes = at;
    }
    // A Header followed by a cut-off record gives records 1, validBytes equal to the header's size
    // and complete false.
    result.complete = result.records != 0 && result.validBytes == bytes.size();
    return result;
}

// starts are the offsets Begin returned, in increasing order, as Encoder::TakeOpen hands them
// over; an empty list does nothing.
void FinishRecords(std::string& out, const std::vector<std::size_t>& starts) {
    // Every record but the last has the room of its check before the next one begins.
    for (std::size_t i = 0; i < starts.size(); ++i) {
        if (i + 1 < starts.size()) {
            FinishAt(out, starts[i], starts[i + 1] - 4);
        } else {
            Finish(out, starts[i]);
        }
    }
}

void Encoder::Header(std::string& out) {
    // Any open entries are finished first, so they come whole before the header.
    Close(out);
    const std::size_t at = Begin(out, Type::Header);
    out.append(kMagic);
    Put<uint32_t>(out, kVersion);
    Finish(out, at);
}

// Keeps appending to the open record until it holds kRecordBytes; only then does it reserve that
// record's check room and begin another.
void Encoder::Open(std::string& out) {
    if (!open_.empty()) {
        if (out.size() - open_.back() < kRecordBytes) return;
        out.append(4, '\0');  // the full record's check, filled in with the others
    }
    open_.push_back(Begin(out, Type::Entries));
    // Each record starts with no voter, grade or time, so its first vote writes them all, as
    // ReadEntries expects.
    voter_ = grade_ = kNone;
    time_ = 0;
}

void Encoder::Close(std::string& out) {
    FinishRecords(out, TakeOpen());
}

// Hands over the open records so they can be finished elsewhere; the next Open then begins a fresh
// record.
std::vector<std::size_t> Encoder::TakeOpen() {
    return std::exchange(open_, {});
}

// Forgets every text id, so the next bytes must begin a new file or follow bytes that defined
// none; used whenever buffered bytes are dropped.
void Encoder::Reset() {
    ids_.clear();
    texts_.clear();
    lastVoter_ = lastGrade_ = {0, nullptr};
    next_ = 0;
    open_.clear();
    voter_ = grade_ = kNone;
    time_ = 0;
}

// Returns the id for text and writes a kText entry the first time the text is seen since Reset.
// The last voter and grade are cached separately, so a run of votes by one voter skips the lookup.
uint32_t Encoder::TextId(std::string& out, std::string_view text, std::size_t nameSize,
                         bool voter) {
    auto& last = voter ? lastVoter_ : lastGrade_;
    if (last.second && *last.second == text) return last.first;
    auto found = ids_.find(text);
    if (found == ids_.end()) {
        // New ids go up by two from parity_, which sets the low bit: with parity_ 1 they are 1, 3,
        // 5.
        const uint32_t id = 2 * next_++ + parity_;
        // Room for the tag byte, two varints and the voter flag byte.
        char head[1 + 2 * kMaxVarint + 1];
        char* at = head;
        *at++ = static_cast<char>(kText);
        at = PutVarint(at, id);
        *at++ = static_cast<char>(voter ? 1 : 0);
        at = PutVarint(at, nameSize);
        out.append(head, at);
        PutSized(out, text);
        // ids_ is keyed from the copy kept in texts_, not from the caller's text.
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
    // Open runs before TextId, so if a new record begins, it holds the kText entries ahead of the
    // vote that names them.
    Open(out);
    const uint32_t voter = TextId(out, voterText, nameSize, true);
    const uint32_t grade = TextId(out, gradeText, 0, false);
    Entry(out, voter, grade, static_cast<int64_t>(time), counted, usedAddress, deviceToken,
          deviceGrade);
}

// Writes only what differs from the record's last vote: the first vote of a record carries
// everything, and an identical vote is the tag byte alone.
void Encoder::Entry(std::string& out, uint32_t voter, uint32_t grade, int64_t time, bool counted,
                    std::string_view usedAddress, std::string_view deviceToken,
                    int32_t deviceGrade) {
    // The tag goes into head[0] once its bits are known, followed by up to three varints.
    char head[1 + 3 * kMaxVarint];
    char* at = head + 1;
    uint8_t tag = counted ? kCounted : 0;
    // A device entry carries the address too, so usedAddress on its own sets kUsesAddress only
    // when there is no token.
    if (!deviceToken.empty())
        tag |= kUsesDevice;
    else if (!usedAddress.empty())
        tag |= kUsesAddress;
    if (voter != voter_) {
        tag |= kNewVoter;
        at = PutVarint(at, voter);
        voter_ = voter;
    }
    if (grade != grade_) {
        tag |= kNewGrade;
        at = PutVarint(at, grade);
        grade_ = grade;
    }
    if (time != time_) {
        tag |= kNewTime;
        // The delta is taken in unsigned arithmetic, so it wraps instead of overflowing, as the
        // reader's sum does: going from 100 to 103 gives 3, which zigzags to 6, a single byte.
        at = PutVarint(at, Zigzag(static_cast<int64_t>(static_cast<uint64_t>(time) -
                                                       static_cast<uint64_t>(time_))));
        time_ = time;
    }
    head[0] = static_cast<char>(tag);
    out.append(head, at);
    if (tag & kUsesDevice) {
        PutSized(out, deviceToken);
        PutSized(out, usedAddress);
        char g[kMaxVarint];
        out.append(g, PutVarint(g, Zigzag(deviceGrade)));
    } else if (tag & kUsesAddress) {
        PutSized(out, usedAddress);
    }
}

void Encoder::Repeat(std::string& out, std::size_t count, bool counted) {
    // The record's voter, grade and time are the vote's: a repeat is its tag alone. A record
    // that fills up is followed by one that begins with the whole vote again.
    const uint32_t voter = voter_, grade = grade_;
    const int64_t time = time_;
    while (count != 0) {
        // With nothing open, the record counts as full, so the first pass opens one.
        const std::size_t used = open_.empty() ? kRecordBytes : out.size() - open_.back();
        if (used >= kRecordBytes) {
            // Open resets voter_, grade_ and time_, so Entry writes the saved vote in full.
            Open(out);
            Entry(out, voter, grade, time, counted, {}, {}, 0);
            --count;
            continue;
        }
        // Each repeat is one byte, so the room left is counted in repeats: with 10 bytes of room
        // and a count of 25, 10 go here and the next pass opens a new record.
        const std::size_t repeats = std::min(count, kRecordBytes - used);
        out.append(repeats, static_cast<char>(counted ? kCounted : 0));
        count -= repeats;
    }
}

void Encoder::Separator(std::string& out) {
    Open(out);
    // A lone tag byte with no fields.
    out.push_back(static_cast<char>(kSeparator));
}

void Encoder::Address(std::string& out, std::string_view address) {
    Open(out);
    out.push_back(static_cast<char>(kAddress));
    PutSized(out, address);
}

// Tag, token, address, zigzag grade, then a 0 or 1 byte for commented, the order the kDevice case
// reads.
void Encoder::Device(std::string& out, std::string_view token, std::string_view address,
                     int32_t grade, bool commented) {
    Open(out);
    out.push_back(static_cast<char>(kDevice));
    PutSized(out, token);
    PutSized(out, address);
    char g[kMaxVarint + 1];
    char* at = PutVarint(g, Zigzag(grade));
    *at++ = static_cast<char>(commented ? 1 : 0);
    out.append(g, at);
}

void Encoder::Comment(std::string& out, int32_t grade, std::string_view text, std::size_t place,
                      std::string_view token) {
    Open(out);
    // Grade and place go as varints right after the tag, ahead of the two strings.
    char head[1 + 2 * kMaxVarint];
    char* at = head;
    *at++ = static_cast<char>(kComment);
    at = PutVarint(at, Zigzag(grade));
    at = PutVarint(at, place);
    out.append(head, at);
    PutSized(out, text);
    PutSized(out, token);
}

void Encoder::Voting(std::string& out, bool open) {
    Open(out);
    out.push_back(static_cast<char>(kVoting));
    // Written as a 0 or 1 byte, since the reader refuses anything else.
    out.push_back(static_cast<char>(open ? 1 : 0));
}

void Encoder::State(std::string& out, const std::array<int32_t, 3>& counts, std::time_t first,
                    std::time_t last) {
    // The entries are closed first so the State record follows them whole; its fields are
    // fixed-width: three int32 counts, then two int64 times.
    Close(out);
    const std::size_t at = Begin(out, Type::State);
    for (int32_t n : counts) Put<int32_t>(out, n);
    Put<int64_t>(out, first);
    Put<int64_t>(out, last);
    Finish(out, at);
}

// Writes a whole file for lesson through write, in pieces of about a megabyte: header, entries in
// the lesson's order, addresses, devices, comments, the voting flag and a closing State. Returns
// false once any write fails, and after that nothing more is written.
bool WriteSnapshot(const Lesson& lesson, bool votingOpen,
                   const std::function<bool(std::string_view)>& write) {
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    Encoder encoder(true);
    std::string out;
    encoder.Header(out);
    bool ok = true;
    // When out reaches kChunk, its records are closed and handed to write. The encoder keeps its
    // ids, so later pieces can name texts defined in earlier ones, which works only because all
    // the pieces make up one file.
    const auto spill = [&] {
        if (ok && out.size() >= kChunk) {
            encoder.Close(out);
            ok = write(out);
            out.clear();
        }
    };
    lesson.records.ForEachEntry([&](const store::Entry& e, const store::View& view) {
        // After a failed write, the remaining entries are skipped.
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
        encoder.Device(out, token, vote.address, vote.grade, vote.commented);
        spill();
    }
    // Each in its place: the order is the lesson's shuffle.
    for (std::size_t i = 0; i < lesson.comments.size(); ++i) {
        encoder.Comment(out, lesson.comments[i].grade, lesson.comments[i].text, i);
        spill();
    }
    // Voting and State come last, so a reader ends with the current flag and totals.
    encoder.Voting(out, votingOpen);
    encoder.State(out, lesson.summary.counts, lesson.summary.firstVote, lesson.summary.lastVote);
    // out is not empty here, because State was just written, so a last write always runs if the
    // ones before it succeeded.
    return ok && (out.empty() || write(out));
}

// The same bytes gathered in memory; its writer never fails, so WriteSnapshot's result is not
// needed.
std::string SnapshotOf(const Lesson& lesson, bool votingOpen) {
    std::string bytes;
    WriteSnapshot(lesson, votingOpen, [&bytes](std::string_view part) {
        bytes.append(part);
        return true;
    });
    return bytes;
}

}  // namespace journal

namespace {

// The folder to fsync after a rename: "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

LessonJournal::~LessonJournal() {
    // Joins the writer thread, which otherwise would go on running against a destroyed object.
    Stop();
}

void LessonJournal::Start(std::string path, int syncMs, std::size_t maxBytes,
                          RestartRequest restart, Warning warning) {
    // Stopping first means a journal started again never has two writers, and the fields below are
    // set while no thread reads them.
    Stop();
    path_ = std::move(path);
    // A negative period counts as 0, and 0 means each batch is written as soon as its Appender
    // ends.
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
    // The join happens outside m_, since Run needs the lock to finish its pass; Run leaves only
    // when nothing is pending or buffered, so the last batch is written.
    wake_.notify_one();
    thread_.join();
    std::lock_guard lock(m_);
    running_ = false;
    // Wakes any Flush still waiting; Flush sees running_ false and returns.
    flushed_.notify_all();
    fd_.Reset();
}

void LessonJournal::Remove() {
    Stop();
    // Removes the journal and any temporary file WriteNewFile left behind.
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    ::unlink((path_ + ".new").c_str());
}

void LessonJournal::Flush() {
    std::unique_lock lock(m_);
    if (!running_) return;
    // Run copies asked_ before it starts working, so a ticket taken during a pass waits for the
    // next pass to finish.
    const uint64_t ticket = ++asked_;
    wake_.notify_one();
    flushed_.wait(lock, [&] { return done_ >= ticket || !running_; });
}

LessonJournal::Appender::Appender(LessonJournal* journal) {
    if (!journal) return;
    // While Keeping holds, the Appender keeps m_ locked for its whole life, so its entries reach
    // buffer_ together and the writer cannot swap the buffer between them; otherwise every call
    // does nothing.
    journal->m_.lock();
    // While failing, the next file is made from the lesson in memory.
    if (journal->Keeping()) {
        journal_ = journal;
    } else {
        journal->m_.unlock();
    }
}

LessonJournal::Appender::~Appender() {
    if (!journal_) return;
    const bool now = journal_->period_.count() == 0;
    journal_->m_.unlock();
    // The writer is woken only after the unlock; with a nonzero period it waits for its timer
    // instead.
    if (now) journal_->wake_.notify_one();
}

void LessonJournal::Appender::Vote(std::time_t time, std::string_view voterText,
                                   std::size_t nameSize, std::string_view gradeText, bool counted,
                                   std::string_view usedAddress, std::string_view deviceToken,
                                   int32_t deviceGrade) {
    if (journal_)
        journal_->encoder_.Vote(journal_->buffer_, time, voterText, nameSize, gradeText, counted,
                                usedAddress, deviceToken, deviceGrade);
}

void LessonJournal::Appender::Repeat(std::size_t count, bool counted) {
    if (journal_) journal_->encoder_.Repeat(journal_->buffer_, count, counted);
}

void LessonJournal::Appender::Separator() {
    if (journal_) journal_->encoder_.Separator(journal_->buffer_);
}

void LessonJournal::Appender::Comment(int32_t grade, std::string_view text, std::size_t place,
                                      std::string_view token) {
    if (journal_) journal_->encoder_.Comment(journal_->buffer_, grade, text, place, token);
}

void LessonJournal::Appender::Voting(bool open) {
    if (journal_) journal_->encoder_.Voting(journal_->buffer_, open);
}

void LessonJournal::Restart(Lesson lesson, bool votingOpen) {
    std::lock_guard lock(m_);
    if (!running_) return;
    // The lesson is to be written as a new file, so buffered entries are dropped and the ids
    // forgotten; entries appended from now on follow the new file with their own numbering.
    pending_ = std::move(lesson);
    pendingOpen_ = votingOpen;
    buffer_.clear();
    encoder_.Reset();
    wake_.notify_one();
}

std::size_t LessonJournal::FileBytes() const {
    std::lock_guard lock(m_);
    return fileBytes_;
}

// Every byte written, counting new files and appends, unlike FileBytes, which counts only the
// current file.
uint64_t LessonJournal::WrittenBytes() const {
    std::lock_guard lock(m_);
    return written_;
}

std::string LessonJournal::Failure() const {
    std::lock_guard lock(m_);
    // Empty while writing works; set by Fail and cleared by WriteNewFile.
    return failure_;
}

void LessonJournal::Run() {
    using Clock = std::chrono::steady_clock;
    // A failed journal tries a new file this often.
    const auto retry = std::max(period_, std::chrono::milliseconds(100));
    auto lastTry = Clock::now();
    // The buffers take turns, so that neither grows afresh after every write.
    std::string data;
    std::unique_lock lock(m_);
    for (;;) {
        // Work is due on stop, on a pending lesson, on an unanswered Flush or, with no period, on
        // any buffered bytes.
        const auto due = [&] {
            return stop_ || pending_ || asked_ != done_ ||
                   (period_.count() == 0 && !buffer_.empty());
        };
        // With no period and no failure, the thread sleeps until work is due; otherwise it also
        // wakes each period, or each retry interval while failing.
        if (period_.count() == 0 && failure_.empty())
            wake_.wait(lock, due);
        else
            wake_.wait_for(lock, failure_.empty() ? period_ : retry, due);
        // Read now, so this pass answers only the Flush calls made before the swap.
        const uint64_t ticket = asked_;
        std::optional<Lesson> lesson = std::exchange(pending_, std::nullopt);
        const bool votingOpen = pendingOpen_;
        constexpr std::size_t kKeptBytes = std::size_t{16} << 20;
        // A buffer that has grown past 16 MiB is freed instead of being kept.
        if (data.capacity() > kKeptBytes) std::string().swap(data);
        data.clear();
        // After the swap, buffer_ holds the old, emptied storage for new appends, and data holds
        // this batch.
        data.swap(buffer_);
        const std::vector<std::size_t> open = encoder_.TakeOpen();
        const bool stopping = stop_;
        const bool failed = !failure_.empty();
        lock.unlock();
        // The records are finished without m_ held, because data now belongs only to this thread.
        journal::FinishRecords(data, open);

        bool restart = false;
        bool written = false;
        if (lesson) {
            lastTry = Clock::now();
            // The batch goes after the snapshot: Restart emptied the buffer, so data holds only
            // entries made since then.
            written = WriteNewFile(*lesson, votingOpen, data);
        } else if (failed) {
            // While failing, nothing is written; after each retry interval the owner is asked for
            // a restart.
            restart = Clock::now() - lastTry >= retry;
            if (restart) lastTry = Clock::now();
        } else if (!data.empty()) {
            written = Append(data);
        }
        if (written) {
            // The entries since the last new file take the room: a lesson larger than the
            // bound is not written anew after every batch.
            std::lock_guard guard(m_);
            // With maxBytes_ at 64 MiB and a 40 MiB snapshot, the file may grow to 80 MiB before a
            // new one is asked for.
            restart = fileBytes_ > std::max(maxBytes_, 2 * snapshotBytes_);
        }
        lesson.reset();
        // The owner's lock is taken there: never with m_ held.
        if (restart && !stopping && restart_) restart_();

        lock.lock();
        done_ = ticket;
        flushed_.notify_all();
        // With stop_ set, a pending lesson or buffered bytes send the loop round again at once.
        if (stopping && !pending_ && buffer_.empty()) break;
    }
}

// Builds the whole file under path_ + ".new" and renames it over path_, so path_ names either the
// old file or the complete new one.
bool LessonJournal::WriteNewFile(const Lesson& lesson, bool votingOpen, const std::string& tail) {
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
    // stepHook_, when set, sees each step in turn; returning true keeps the chain going.
    const auto step = [this](Step s) {
        if (stepHook_) stepHook_(s);
        return true;
    };
    bool ok = journal::WriteSnapshot(lesson, votingOpen, write);
    const std::size_t snapshot = bytes;
    ok = ok && write(tail) && step(Step::Written) && ::fdatasync(fd.Get()) == 0 &&
         step(Step::Synced) && ::rename(temp.c_str(), path_.c_str()) == 0 && step(Step::Renamed);
    if (!ok) {
        // errno is read before unlink, which may change it.
        const int code = errno;
        ::unlink(temp.c_str());
        Fail(code);
        return false;
    }
    // The rename itself reaches the disk with the folder.
    UniqueFd folder(::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failing folder sync is not counted as a failure.
    if (folder) ::fsync(folder.Get());
    // The descriptor still refers to the renamed file, so later appends go onto it.
    fd_ = std::move(fd);
    // Only the snapshot's size, without the tail, sets Run's growth bound.
    snapshotBytes_ = snapshot;
    std::string cleared;
    {
        std::lock_guard lock(m_);
        fileBytes_ = bytes;
        written_ += bytes;
        cleared.swap(failure_);
    }
    // An empty warning tells the owner that the failure has cleared.
    if (!cleared.empty() && warning_) warning_({});
    return true;
}

bool LessonJournal::Append(const std::string& data) {
    // Without a file, after Fail, nothing is written. Each batch is synced before its bytes count.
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
        // Buffered entries are dropped together with the ids they defined, so no later entry names
        // an id that a new file never saw.
        buffer_.clear();
        encoder_.Reset();
        // Only the first failure in a row warns; later ones just replace the reason.
        if (!first) return;
    }
    if (warning_) warning_(reason);
}

}  // namespace voxtal
