#pragma once
// S-record text on bytes, in two layers: SRecordReader splits one line into
// its fields, loadS19Records applies the records to the image. The writer
// has one primitive, appendSRecord, that formats any record.
//
// File access, the file chooser and the progress window stay outside
// (image/s19file.h); everything here runs on plain bytes so tests and the
// fuzzer feed it directly.

#include "platform/readbounds.h"
#include "state/imagestate.h"

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace holvar {

// Gives up to max bytes into dst; 0 at the end of the input (or on an error).
using ByteSource = std::function<std::size_t(char *dst, std::size_t max)>;
// Gives the bytes of text, which must outlive it.
ByteSource memorySource(std::string_view text);
// Receives the progress position reached (bar units).
using ProgressSink = std::function<void(double position)>;

class SRecordReader {
public:
    // Only the start of a line is kept: no field lies past 8 + 2 * 252 + 2.
    static constexpr std::size_t kKeptLineChars = 1024;

    // Takes at most fileLimit bytes of the input, and lines of at most
    // lineLimit characters: past either it stops as at the end, and bound()
    // tells which.
    explicit SRecordReader(ByteSource source, int64_t fileLimit = kTextFileLimit,
                           int64_t lineLimit = kTextLineLimit);

    // Reads the next non-empty line and splits it. 0: a record line; 1: the
    // input ended while skipping empty lines, or the line is no record (no
    // "S" first, no type digit, a count below 3). On 1 only RecordLine is new.
    int16_t ReadSRecord();

    // True when no byte of the input is left.
    bool atEnd();
    // The line RecordLine came from, 1 for the first (empty lines count).
    int lineNumber() const { return m_lineNumber; }
    // The bound the input ran into; None while it keeps within them.
    Bound bound() const { return m_bound; }

    // Data byte j of the last record (0 for a missing or non-hex digit).
    uint8_t dataByte(int j) const;
    // Byte k of the last record's fields after its type: 0 the count, then
    // the address, the data and the checksum (0 as dataByte gives it). For
    // records whose address is no 16 bits (recordAddressBytes).
    uint8_t recordByte(int k) const;
    // The last record's checksum field is the complement of the sum of its
    // count, address and data bytes, and every digit of them is there.
    bool checksumMatches() const;

    std::string RecordLine;            // the line last read, at most kKeptLineChars of it
    std::size_t RecordLineLength = 0;  // its full length
    uint8_t RecordType = 0;
    uint8_t RecordCount = 0;           // data bytes: count field - 3
    int32_t RecordAddress = 0;         // 0..0xFFFF

private:
    void readLine();
    bool refill();
    int32_t field(std::size_t NDX, uint8_t nbytes) const;

    bool stopAt(Bound bound);

    ByteSource m_source;
    int64_t m_fileLimit;
    int64_t m_lineLimit;
    int64_t m_taken = 0;
    Bound m_bound = Bound::None;
    std::vector<char> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_exhausted = false;
    int m_lineNumber = 0;
};

// Bytes of a record type's address: 3 for S2 and S8, 4 for S3 and S7, else 2.
int recordAddressBytes(uint8_t type);

// Most non-empty lines one load takes.
constexpr int kMaxRecordLines = 10000;

// One bit an address of the image.
using AddressSet = std::bitset<0x10000>;

// What a load met that the user should hear of; the file commands say it.
struct S19LoadReport {
    int dataRecords = 0;            // S1 records applied
    int badChecksums = 0;           // records loaded all the same
    int firstBadChecksumLine = 0;   // 1-based, counting every line
    std::string firstBadChecksumText;
    // Why the load stopped early: a line that is no record, an S1 record
    // running past FFFF, or input past one of the reader's bounds (bound
    // says which). Line 0: it did not stop early.
    enum Stop { None, NotARecord, PastEnd, PastBound };
    Stop stop = None;
    int stopLine = 0;
    std::string stopText;
    Bound bound = Bound::None;
};

// Loads the S1 records that reader yields into image.MemBuffer and sets
// MainBufStart/MainBufEnd. Returns 0 when the input was read to its end (or
// up to the line limit), 1 when a line that is no usable record, or input
// past the reader's bounds, stopped it (what was loaded before stays).
// The last line of the input ends the load: it is applied only when it is a
// data record (a trailing end record or stray text is ignored). progress
// receives the position after every line, advanced by RecordCount + 4.
// written, when given, gains every address a record set, whatever the byte:
// the image alone cannot tell a file's FF from the fill's.
uint8_t loadS19Records(ImageState &image, SRecordReader &reader,
                       const ProgressSink &progress = {}, S19LoadReport *report = nullptr,
                       AddressSet *written = nullptr);

// A line of the file as a message may quote it: printable, and cut short.
std::string quotedLine(const std::string &line);

// Appends one record line ending in CR LF: type digit, count, 4-digit address,
// the data bytes and the checksum (ones' complement of the byte sum).
// Returns the byte sum before complementing. data holds at most 252 bytes.
uint8_t appendSRecord(std::string &out, uint8_t type, uint16_t address,
                      std::span<const uint8_t> data);

inline constexpr char kS19EndRecord[] = "S9030000FC";

// S123 records of MemBuffer[StartWrite..EndWrite] and the end record. A range
// whose length is no multiple of 32 ends with a shorter record; the range
// is clamped to the image and an empty range gives only the end record.
// Leaves Checksum as the last data record left it. progress receives the
// address reached, halved, after every record but the last.
std::string formatS19Records(ImageState &image, int32_t StartWrite, int32_t EndWrite,
                             const ProgressSink &progress = {});

} // namespace holvar
