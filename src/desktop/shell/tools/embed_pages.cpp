// Build-time generator: turns the front end's output folder into a C++ table of
// Brotli-compressed files, so the executable serves its pages without touching
// the disk. The folder is walked at build time because the bundler names its
// files after their content hashes; the output is rewritten only when it
// changes, so an unchanged front end costs no recompilation.
//
// usage: velmora_embed_pages OUT.cpp [--function NAME] DIR [DIR...]
//   The first non-empty DIR is used; the table's function is NAME (default
//   embedded_files, the application's), so one program can hold two tables.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string ext_of(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return "";
  std::string e = name.substr(dot);
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// Content first (what the bytes say they are), then the name; SVG is text and
// always goes by its name.
std::string media_type(const std::string& name, const std::string& data) {
  const std::string e = ext_of(name);
  if (e == ".svg") return "image/svg+xml";
  auto starts = [&](std::string_view sig, size_t at = 0) {
    return data.size() >= at + sig.size() && std::string_view(data).substr(at, sig.size()) == sig;
  };
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("\x89PNG\r\n\x1A\n")) return "image/png";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  if (starts("ftyp", 4)) return "video/mp4";
  if (starts("wOF2") || starts("wOFF")) return "application/font-woff";
  if (e == ".html" || e == ".htm") return "text/html";
  if (e == ".js" || e == ".mjs") return "text/javascript";
  if (e == ".css") return "text/css";
  if (e == ".json") return "application/json";
  if (e == ".png") return "image/png";
  if (e == ".jpg" || e == ".jpeg") return "image/jpeg";
  if (e == ".mp4") return "video/mp4";
  if (e == ".woff2" || e == ".woff") return "application/font-woff";
  if (e == ".ico") return "image/vnd.microsoft.icon";
  if (e == ".txt") return "text/plain";
  return "application/octet-stream";
}

// The window is the smallest that holds the whole file (up to the default):
// the encoder sets up its match tables for the window, and with the default
// 4 MB one for each of the few hundred small files, packing the pages took
// 28 CPU-seconds against 4.4 (and came out 264 bytes smaller, of 1.88 MB).
std::string compress(const std::string& in) {
  size_t out_size = BrotliEncoderMaxCompressedSize(in.size());
  if (out_size == 0) out_size = in.size() + 1024;
  std::string out(out_size, '\0');
  int lgwin = BROTLI_MIN_WINDOW_BITS;
  while (lgwin < BROTLI_DEFAULT_WINDOW && (size_t{1} << lgwin) - 16 < in.size()) ++lgwin;
  if (!BrotliEncoderCompress(9, lgwin, BROTLI_MODE_GENERIC, in.size(), reinterpret_cast<const uint8_t*>(in.data()),
                             &out_size, reinterpret_cast<uint8_t*>(out.data()))) {
    std::fprintf(stderr, "brotli compression failed\n");
    std::exit(1);
  }
  out.resize(out_size);
  return out;
}

// A C++ string literal of any bytes. Escapes are octal, always three digits, so
// a digit after one stays a character of its own; "?" is escaped too, so that no
// "??x" can read as a trigraph.
std::string c_string(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '?') {
      o += '\\';
      o += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) o += static_cast<char>(c);
    else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      o += buf;
    }
  }
  return o + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  int first_dir = 2;
  std::string function = "embedded_files";
  if (argc > 3 && std::string(argv[2]) == "--function") {
    function = argv[3];
    first_dir = 4;
  }
  if (argc <= first_dir) {
    std::fprintf(stderr, "usage: %s OUT.cpp [--function NAME] DIR [DIR...]\n", argv[0]);
    return 2;
  }
  fs::path root;
  for (int i = first_dir; i < argc; ++i) {
    std::error_code ec;
    if (fs::is_directory(argv[i], ec) && !fs::is_empty(argv[i], ec)) {
      root = argv[i];
      break;
    }
  }
  if (root.empty()) {
    std::fprintf(stderr, "no front-end folder with files found\n");
    return 1;
  }
  struct Entry {
    std::string key, type, data;
    size_t plain;
  };
  std::vector<Entry> entries;
  for (auto& de : fs::recursive_directory_iterator(root)) {
    if (!de.is_regular_file()) continue;
    std::string rel = fs::relative(de.path(), root).generic_string();
    // Build by-products the pages never load: source maps and the bundler's manifest.
    if (ext_of(rel) == ".map" || rel.starts_with(".vite/")) continue;
    std::string data = read_all(de.path());
    entries.push_back({"/" + rel, media_type(rel, data), compress(data), data.size()});
  }
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.key < b.key; });

  std::ostringstream o;
  o << "// Generated at build time from the front end's output folder. Do not edit.\n"
       "#include \"desktop/shell/embedded_pages.hpp\"\n\nnamespace velmora::shell {\nnamespace {\n";
  // Each file's bytes are a string literal (in pieces of 64 bytes, which the
  // compiler joins), not a list of numbers: a compiler reads a literal as one
  // token, where a list of a few megabytes of numbers took it most of a minute
  // and gigabytes of memory. The array holds the literal's closing NUL too;
  // the table gives each file's length without it.
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& d = entries[i].data;
    o << "const unsigned char d" << i << "[" << d.size() + 1 << "] =";
    for (size_t j = 0; j < d.size(); j += 64) o << "\n    " << c_string(d.substr(j, 64));
    if (d.empty()) o << " \"\"";
    o << ";\n";
  }
  o << "const EmbeddedFile kFiles[] = {\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    o << "  {" << c_string(entries[i].key) << ", " << c_string(entries[i].type) << ", d" << i << ", "
      << entries[i].data.size() << ", " << entries[i].plain << "},\n";
  }
  o << "};\n}  // namespace\n\n"
    << "std::span<const EmbeddedFile> " << function
    << "() { return kFiles; }\n\n"
       "}  // namespace velmora::shell\n";

  const std::string text = o.str();
  const fs::path out = argv[1];
  std::error_code ec;
  if (fs::exists(out, ec) && read_all(out) == text) return 0;
  fs::create_directories(out.parent_path(), ec);
  const fs::path tmp = out.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) {
      std::fprintf(stderr, "cannot write %s\n", tmp.c_str());
      return 1;
    }
  }
  fs::rename(tmp, out);
  return 0;
}
