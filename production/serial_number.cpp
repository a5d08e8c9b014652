/*
 * Lays a serial number out as the bytes of its field, checks that an image has blank room for
 * them, and parses the counter file's text. The field's format, width and prefix decide the
 * length, the largest number and the bytes, so these three must change together. CheckSerialField
 * has to pass for an image before PatchSerial writes to it, because the patch tests nothing
 * itself. No state is kept between calls.
 */
#include "production/serial_number.h"

#include <cstdio>

namespace flashdesk {
namespace {

// The import stores records starting in these nine 64 KiB segments.
constexpr uint32_t kWindowFirst = static_cast<uint32_t>(kFlashBase);
constexpr uint32_t kWindowLast = 0x1D08FFFFu;
// What a wire address has above the physical one: 0x9D000100 less this is 0x1D000100.
constexpr uint32_t kWireBaseOffset = 0x80000000u;
constexpr size_t kU32Bytes = 4;

struct FormatName {
  SerialFormat format;
  const char* name;
};

// Searched by name and by format, so a new format needs its row here for both directions.
constexpr FormatName kFormatNames[] = {
    {SerialFormat::U32Le, "u32le"},
    {SerialFormat::U32Be, "u32be"},
    {SerialFormat::Decimal, "dec"},
    {SerialFormat::Hex, "hex"},
};

std::string Hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

bool Binary(SerialFormat format) {
  return format == SerialFormat::U32Le || format == SerialFormat::U32Be;
}

}  // namespace

std::optional<SerialFormat> ParseSerialFormat(const std::string& name) {
  for (const auto& entry : kFormatNames) {
    if (name == entry.name) return entry.format;
  }
  return std::nullopt;
}

const char* SerialFormatName(SerialFormat format) {
  for (const auto& entry : kFormatNames) {
    if (entry.format == format) return entry.name;
  }
  return "?";
}

// The width counts only for the ASCII forms: prefix "SN" takes 6 bytes with u32le and 8 with dec
// of width 6.
size_t SerialFieldLength(const SerialField& field) {
  return field.prefix.size() +
         (Binary(field.format) ? kU32Bytes : static_cast<size_t>(field.width));
}

uint64_t LargestSerial(const SerialField& field) {
  if (Binary(field.format)) return UINT32_MAX;
  const uint64_t base = field.format == SerialFormat::Decimal ? 10 : 16;
  uint64_t largest = 1;
  for (int digit = 0; digit < field.width; ++digit) {
    // Stops before the product overflows. Decimal width 4 gives 9999; from width 20 on, the answer
    // is UINT64_MAX.
    if (largest > UINT64_MAX / base) return UINT64_MAX;
    largest *= base;
  }
  return largest - 1;
}

std::string SerialBytes(const SerialField& field, uint64_t number) {
  std::string bytes = field.prefix;
  switch (field.format) {
    case SerialFormat::U32Le:
      for (size_t i = 0; i < kU32Bytes; ++i) bytes += static_cast<char>(number >> (8 * i));
      break;
    case SerialFormat::U32Be:
      for (size_t i = kU32Bytes; i-- > 0;) bytes += static_cast<char>(number >> (8 * i));
      break;
    case SerialFormat::Decimal:
    case SerialFormat::Hex: {
      const bool decimal = field.format == SerialFormat::Decimal;
      std::string digits(static_cast<size_t>(field.width), '0');
      const uint64_t base = decimal ? 10 : 16;
      // Fills from the right and leaves the leading zeros: 42 in width 4 becomes "0042". A number
      // above LargestSerial would lose its top digits.
      for (size_t i = digits.size(); i-- > 0 && number > 0; number /= base) {
        digits[i] = "0123456789ABCDEF"[number % base];
      }
      bytes += digits;
      break;
    }
  }
  return bytes;
}

std::string CheckSerialField(const SerialField& field, const FlashImage& image) {
  const uint64_t first = field.address;
  // Summed in 64 bits, so an address near 0xFFFFFFFF cannot wrap round to a small end.
  const uint64_t end = first + SerialFieldLength(field);  // one past the last byte
  if (first < kWindowFirst || first > kWindowLast) {
    std::string why = "the serial number's address " + Hex32(field.address) +
                      " lies outside program flash (" + Hex32(kWindowFirst) + " to " +
                      Hex32(kWindowLast) + ")";
    if (first >= kWindowFirst + kWireBaseOffset && first <= kWindowLast + kWireBaseOffset) {
      why += "; give the physical address " + Hex32(field.address - kWireBaseOffset);
    }
    return why;
  }
  const uint64_t imageEnd =
      uint64_t{static_cast<uint32_t>(kFlashBase)} + static_cast<uint64_t>(ImageLength(image));
  if (end > imageEnd) {
    return "the serial number's field " + Hex32(field.address) + " to " +
           Hex32(static_cast<uint32_t>(end - 1)) + " runs past the image's end at " +
           Hex32(static_cast<uint32_t>(imageEnd)) + " (the bytes written)";
  }
  // The checks above must come first, as they keep this index between zero and the image's length.
  for (uint64_t at = first; at < end; ++at) {
    const uint8_t byte = image.ProgramImage[static_cast<size_t>(at - kWindowFirst)];
    if (byte != kErasedByte) {
      char text[16];
      std::snprintf(text, sizeof text, "0x%02X", byte);
      return "the serial number's field " + Hex32(field.address) + " to " +
             Hex32(static_cast<uint32_t>(end - 1)) + " overlaps data of the HEX file (" + text +
             " at " + Hex32(static_cast<uint32_t>(at)) +
             "); the firmware must leave the field blank (0xFF)";
    }
  }
  return "";
}

std::optional<uint64_t> ParseCounter(const std::string& text) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const auto digit = static_cast<uint64_t>(text[i] - '0');
    // Tests whether the next step would pass UINT64_MAX: 18446744073709551615 is accepted, and the
    // same number ending in 6 gives nothing.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // No digit at the very start: empty text, a sign or a leading blank.
  if (i == 0) return std::nullopt;
  // "1000\r\n" passes as 1000, while "1000 7" is refused at the 7.
  for (; i < text.size(); ++i) {
    if (text[i] != ' ' && text[i] != '\n' && text[i] != '\r' && text[i] != '\t')
      return std::nullopt;
  }
  return value;
}

void PatchSerial(const SerialField& field, uint64_t number, FlashImage& image) {
  const std::string bytes = SerialBytes(field, number);
  const size_t offset = field.address - kWindowFirst;
  for (size_t i = 0; i < bytes.size(); ++i) {
    image.ProgramImage[offset + i] = static_cast<uint8_t>(bytes[i]);
  }
}

}  // namespace flashdesk
