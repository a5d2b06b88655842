// The inspect report as text for a terminal.
#include <cstdio>
#include <sstream>

#include "common/cp1252.h"
#include "package/package_inspect.h"

namespace pelnix {

namespace {

// Texts as stored, shown so that a control byte cannot steer the terminal.
std::string Q(const std::string& text) {
  return "\"" + VisibleText(text) + "\"";
}
const char* Bool(bool b) {
  return b ? "true" : "false";
}

// %g prints six significant digits in fixed or exponent form, whichever is shorter, so very small
// or large reals stay short.
std::string Real(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// Pads the name to 18 columns after two spaces so values line up. snprintf cuts the label at 23
// characters, so a longer name loses its end.
void Field(std::ostringstream& out, const char* name, const std::string& value) {
  char label[24];
  std::snprintf(label, sizeof label, "  %-18s", name);
  out << label << value << "\n";
}

std::string HeaderText(const lz::TLZHeaderRec& h) {
  return "StoredName " + Q(h.StoredName) + ", ExpandedSize " + std::to_string(h.ExpandedSize) +
         ", CompressedSize " + std::to_string(h.CompressedSize) + ", FileDate " +
         DosDateTimeText(h.FileDate) + ", Version " + Q(h.Version);
}

}  // namespace

// A report marked no_package gets one line and nothing else. Otherwise the trailer fields,
// segments, images, notes and problems follow, in that order.
std::string FormatPackageReport(const std::string& path, const PackageReport& r) {
  const PackageTrailer& t = r.trailer;
  std::ostringstream out;
  if (r.no_package) {
    out << VisibleText(path) << ": carries no update package (its last 355 bytes are not a "
        << "package trailer)\n";
    return out.str();
  }
  out << "Package " << VisibleText(path) << " (" << r.file_size << " bytes)\n";
  if (r.signature) {
    out << "Signature: present (certificate table of " << r.signature->size << " bytes at byte "
        << r.signature->offset << "; the signing tool verifies it)\n";
  } else {
    out << "Signature: absent\n";
  }
  // The trailer takes the last PackageTrailer::kSize bytes before package_end, so in a signed file
  // it sits ahead of the certificate table.
  out << "Trailer at byte " << r.package_end - PackageTrailer::kSize << "\n";
  Field(out, "BootSize", std::to_string(t.BootSize));
  Field(out, "MainSize", std::to_string(t.MainSize));
  Field(out, "BootVersion", Q(t.BootVersion));
  Field(out, "MainVersion", Q(t.MainVersion));
  Field(out, "ForceUpdate", Bool(t.ForceUpdate));
  Field(out, "ProductName", Q(t.ProductName));
  Field(out, "VendorName", Q(t.VendorName));
  Field(out, "ExtraFlag", Bool(t.ExtraFlag));
  Field(out, "ExtraValue", std::to_string(t.ExtraValue));
  Field(out, "ExtraReal1", Real(t.ExtraReal1));
  Field(out, "ExtraReal2", Real(t.ExtraReal2));
  Field(out, "LanguageCode",
        std::to_string(t.LanguageCode) + " (" + LanguageName(t.LanguageCode) + ")");
  std::string flags;
  for (std::size_t i = 0; i < t.ProductCodeFlags.size(); ++i) {
    if (t.ProductCodeFlags[i]) flags += (flags.empty() ? "" : " ") + std::to_string(i);
  }
  Field(out, "ProductCodeFlags", flags.empty() ? "none set" : "set: " + flags);
  std::string sizes, names;
  for (std::size_t i = 0; i < 4; ++i) {
    sizes += (i ? " " : "") + std::to_string(t.CompanionSizes[i]);
    names += (i ? " " : "") + Q(t.CompanionNames[i]);
  }
  Field(out, "CompanionSizes", sizes);
  Field(out, "CompanionNames", names);
  Field(out, "ExtraText", Q(t.ExtraText));

  out << "Segments\n";
  // Offsets come straight from CheckSizes and may be negative when the stated sizes reach before
  // the file; %lld prints them as they are.
  for (const auto& s : r.segments) {
    char line[96];
    std::snprintf(line, sizeof line, "  %-11s offset %10lld  size %10lld\n", s.name.c_str(),
                  static_cast<long long>(s.offset), static_cast<long long>(s.size));
    out << line;
  }
  for (const auto& image : r.images) {
    out << "Image " << image.name << "\n";
    // CheckImage sets header_offset together with header in every case, so it can be dereferenced
    // here. A negative value means the header stands in front of the segment.
    if (image.header) {
      out << "  header at byte " << *image.header_offset
          << " of the segment: " << HeaderText(*image.header) << "\n";
    } else {
      out << "  no compressed-file header\n";
    }
    out << "  expands to: " << image.hex.Describe() << "\n";
    if (image.embedded_hex) {
      out << "  the compressed file inside expands to: " << image.embedded_hex->Describe() << "\n";
    }
  }
  // Notes come before problems, and only problems decide the closing line, so a report with notes
  // alone is still called sound.
  for (const auto& n : r.notes) out << "Note: " << VisibleText(n) << "\n";
  for (const auto& p : r.problems) out << "Problem: " << VisibleText(p) << "\n";
  if (r.problems.empty()) {
    out << "The package is sound.\n";
  } else {
    out << r.problems.size() << (r.problems.size() == 1 ? " problem" : " problems") << " found.\n";
  }
  return out.str();
}

}  // namespace pelnix
