/*
 * Turns the status and report of a failed conversion into words. failure_reason picks the verb and
 * the file name, reason() picks the cause, and line() joins them after passing the name through
 * printable_name. failure_cause calls reason() with the same arguments but returns the bare cause,
 * so a change to those arguments belongs in both switches. No state is kept between calls.
 */
#include "driver/diagnostic_text.h"

#include <cstdio>
#include <cstring>

namespace regtune {

namespace {

// The letter of a control byte's C escape, or 0 where it has none.
char escape_letter(unsigned char byte) {
    switch (byte) {
    case '\a': return 'a';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\v': return 'v';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return 0;
    }
}

}  // namespace

std::string printable_name(std::string_view name) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    // Only a lower bound: an escaped byte grows to two or four characters.
    text.reserve(name.size());
    for (const char c : name) {
        // Where char is signed, a byte such as 0xC3 would be negative, fail the test below and be
        // escaped. As unsigned it passes, so UTF-8 names stay readable.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            text += c;
            continue;
        }
        text += '\\';
        if (const char letter = escape_letter(byte); letter != 0) {
            text += letter;
        } else {
            text += 'x';
            // High half first: 0x1B has no letter, so it becomes \x1b, from 0x1B >> 4 = 1 and 0x1B
            // & 0x0F = 11.
            text += hex[byte >> 4];
            text += hex[byte & 0x0F];
        }
    }
    return text;
}

namespace {

std::string line(const char* what, std::string_view name, const std::string& why) {
    std::string text = "regtune: ";
    text += what;
    text += ' ';
    text += printable_name(name);
    // An empty cause drops the colon too, so the line ends right after the name.
    if (!why.empty()) {
        text += ": ";
        text += why;
    }
    text += '\n';
    return text;
}

// The system's reason for an error number, or the fault's words; a loop
// refused says where it points.
std::string reason(int error, const Report& report, Fault fault) {
    if (fault == Fault::loop_outside_data || fault == Fault::loop_in_command) {
        // The text needs at most 22 bytes: " (0x", 16 hex digits, the parenthesis and the ending
        // zero. An offset of 4660 gives " (0x1234)".
        char where[40];
        std::snprintf(where, sizeof where, " (0x%llX)", static_cast<unsigned long long>(report.loop_offset));
        return fault_text(fault) + std::string(where);
    }
    // A fault is more exact than an error number, so it wins when both are set.
    if (fault != Fault::none) return fault_text(fault);
    // Zero means that no system call failed; strerror(0) would still return some text.
    return error != 0 ? std::strerror(error) : std::string();
}

}  // namespace

std::string failure_cause(Status status, const Report& report) {
    switch (status) {
    // The fault is left out on purpose of this call: only the system's number can explain an input
    // that did not open.
    case Status::cannot_open_input: return reason(report.input_error, report, Fault::none);
    case Status::not_a_sound_log:
    case Status::unsupported_version:
    case Status::read_failed: return reason(report.input_error, report, report.fault);
    case Status::cannot_create_output:
    case Status::write_failed: return reason(report.output_error, report, report.fault);
    case Status::ok:
    case Status::bad_options:
    case Status::output_is_input:
    case Status::bad_command:
    case Status::out_of_memory:
    case Status::chips_conflict: break;
    }
    return {};
}

std::string failure_reason(Status status, std::string_view input, std::string_view output, const Report& report) {
    switch (status) {
    case Status::cannot_open_input: return line("cannot open", input, reason(report.input_error, report, Fault::none));
    case Status::cannot_create_output:
        return line("cannot create", output, reason(report.output_error, report, report.fault));
    case Status::output_is_input:
        return line("cannot create", output, "it is the input file, which writing it would destroy");
    case Status::not_a_sound_log:
    case Status::unsupported_version:
    case Status::read_failed: return line("cannot read", input, reason(report.input_error, report, report.fault));
    case Status::write_failed: return line("cannot write", output, reason(report.output_error, report, report.fault));
    case Status::ok:
    case Status::bad_options:
    case Status::bad_command:
    case Status::out_of_memory:
    case Status::chips_conflict: break;
    }
    return {};
}

}  // namespace regtune
