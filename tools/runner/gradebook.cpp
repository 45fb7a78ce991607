// The gradebook; see gradebook.h.
#include "tools/runner/gradebook.h"

#include "tools/runner/outputfile.h"

// Turns scores into CSV lines and hands the finished text to write_output_file in one call. The
// header and the row of a program that earned nothing both size their case columns by has_cases
// and split_cases, so the columns line up; a scored row takes its points from the caller, in the
// order given.
std::string csv_field(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        // A quote goes in twice: a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string gradebook_header(const std::vector<Expectation> &lines) {
    std::string header = "file,points,maximum,status";
    // maximum_points runs split_cases for files without cases too, so has_cases alone decides
    // whether case columns exist.
    if (has_cases(lines))
        for (const TestCase &c : split_cases(lines))
            header += "," + csv_field(c.name);
    return header + "\r\n";
}

uint64_t maximum_points(const std::vector<Expectation> &lines) {
    uint64_t maximum = 0;
    for (const TestCase &c : split_cases(lines))
        maximum += c.points;
    return maximum;
}

std::string gradebook_row(const std::string &file, uint64_t points, uint64_t maximum, int status,
                          const std::vector<uint64_t> &casePoints) {
    std::string row = csv_field(file) + "," + std::to_string(points) + "," +
                      std::to_string(maximum) + "," + std::to_string(status);
    for (uint64_t p : casePoints)
        row += "," + std::to_string(p);
    return row + "\r\n";
}

std::string empty_gradebook_row(const std::string &file, int status,
                                const std::vector<Expectation> &lines) {
    // With two cases the row ends in ,0,0 after the status.
    size_t cases = has_cases(lines) ? split_cases(lines).size() : 0;
    return gradebook_row(file, 0, maximum_points(lines), status, std::vector<uint64_t>(cases, 0));
}

bool write_gradebook(const char *path, const std::string &text) {
    return write_output_file(path, reinterpret_cast<const uint8_t *>(text.data()), text.size(),
                             "gradebook");
}
