/*
 * Lists, extracts and strips the resources of a program file from the command line, and prints its
 * version words. RunMvres finds the command in kCommands, answers a help request, checks the
 * argument count and then calls the handler with the arguments that follow the command name. The
 * resource handlers work through a ResourceEditor opened on the first argument, while the version
 * command reads an OVFileObject. Listings go to out and messages to err, and the handler's result
 * is the exit code: 0 done, 1 failed, 2 a usage error.
 */
#include "tools/mvres/mvres_commands.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/pe/ov_file_object.h"
#include "os/file.h"
#include "setup/resource_editor.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Command {
  const char* name;
  const char* args;
  const char* help;
  int minArgs;
  int maxArgs;  // -1: any number
  // args[0] is the first operand, not the command name. Handlers index args up to minArgs without
  // a check, because RunMvres has already refused shorter lists.
  int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

void printToolHelp(std::ostream& out);

// A name, or a number (also written "#n") for an id.
class KeyArg {
 public:
  // The limit of five digits keeps std::stoul far from overflow, and the range check then keeps
  // ids to 16 bits. "#7" and "7" give id 7, while "65536", "000001" and a lone "#" stay names. A
  // resource whose name is itself such a number cannot be reached by that name.
  explicit KeyArg(const std::string& text) : text_(text) {
    std::string digits = !text.empty() && text[0] == '#' ? text.substr(1) : text;
    if (!digits.empty() && digits.size() <= 5 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
      unsigned long v = std::stoul(digits);
      if (v <= 0xFFFF) id_ = static_cast<int>(v);
    }
  }
  // -1 marks a name, so id 0 still counts as an id. A name keeps its leading '#'.
  ResourceKey key() const { return id_ >= 0 ? ResourceKey(id_) : ResourceKey(text_.c_str()); }

 private:
  std::string text_;
  int id_ = -1;
};

std::string label(const ResourceEntry& e) { return e.isNamed() ? e.name : std::to_string(e.id()); }

// Walks the tree depth first with one shared path, pushing a label before going down and popping
// it after, so path holds the labels from the root to the current entry. A leaf at {"16", "1",
// "1033"} prints those three columns, then size and code page. Shallower leaves are padded with
// "-", and labels below the third level are not printed.
void listNode(const ResourceNode& node, std::vector<std::string>& path, std::ostream& out) {
  for (const ResourceEntry& e : node.entries) {
    path.push_back(label(e));
    if (e.subdirectory) listNode(*e.subdirectory, path, out);
    if (e.dataEntry) {
      for (size_t i = 0; i < 3; ++i) out << (i < path.size() ? path[i] : std::string("-")) << '\t';
      out << e.dataEntry->size << '\t' << e.dataEntry->codePage << '\n';
    }
    path.pop_back();
  }
}

bool openEditor(ResourceEditor& editor, std::ostream& err) {
  // A null root is how the editor shows that the file could not be loaded; errorText() then has
  // the reason.
  if (editor.root()) return true;
  err << "mvres: " << editor.errorText() << '\n';
  return false;
}

int cmdList(const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
  ResourceEditor editor(a[0].c_str());
  if (!openEditor(editor, err)) return kFailed;
  std::vector<std::string> path;
  listNode(*editor.root(), path, out);
  return kOk;
}

int cmdExtract(const std::vector<std::string>& a, std::ostream&, std::ostream& err) {
  ResourceEditor editor(a[0].c_str());
  if (!openEditor(editor, err)) return kFailed;
  KeyArg type(a[1]), name(a[2]);
  // The command line gives the type before the name, but the editor takes the name first and the
  // type last.
  if (!editor.ExtractResourceToFile(name.key(), a[3].c_str(), nullptr, type.key())) {
    err << "mvres: " << editor.errorText() << '\n';
    return kFailed;
  }
  return kOk;
}

int cmdStrip(const std::vector<std::string>& a, std::ostream&, std::ostream& err) {
  // With an error code, equivalent() returns false instead of throwing when the output does not
  // exist yet, which is the usual case.
  std::error_code ec;
  // Writing over the source while reading it would destroy it.
  if (std::filesystem::equivalent(a[0], a[1], ec)) {
    err << "mvres: the output must not be the source file\n";
    return kFailed;
  }
  ResourceEditor editor(a[0].c_str());
  if (!openEditor(editor, err) || !editor.PrepareResourceUpdate()) return kFailed;
  // The removals change the editor's tree; the output path is not used before EndResourceUpdate,
  // so an unknown name ends the command with no output written.
  for (size_t i = 2; i < a.size(); ++i) {
    KeyArg name(a[i]);
    if (!editor.RemoveResource(name.key())) {
      err << "mvres: " << a[i] << ": " << editor.errorText() << '\n';
      return kFailed;
    }
  }
  if (!editor.EndResourceUpdate(a[1].c_str())) {
    err << "mvres: " << editor.errorText() << '\n';
    return kFailed;
  }
  return kOk;
}

int cmdVersion(const std::vector<std::string>& a, std::ostream& out, std::ostream& err) {
  // Opening the file first is what turns a missing or unreadable one into exit code 1, since
  // nothing after the probe returns a failure.
  os::File probe;
  if (!probe.open(a[0].c_str(), os::File::Mode::kRead)) {
    err << "mvres: cannot open " << a[0] << '\n';
    return kFailed;
  }
  probe.close();
  OVFileObject file(a[0].c_str());
  file.LoadVersionInfo();
  char words[32];
  std::snprintf(words, sizeof words, "0x%08X\t0x%08X", file.GetProductVersionMS(),
                file.GetProductVersionLS());
  out << words << '\t' << file.GetVersionKey() << '\n';
  return kOk;
}

// The limits count the arguments after the command name: strip needs FILE, OUT and at least one
// NAME, hence 3. Both help texts are printed from these rows.
const Command kCommands[] = {
    {"list", "FILE", "One line per resource: type, name or id, language, size, code page.", 1, 1,
     cmdList},
    {"extract", "FILE TYPE NAME OUT", "Writes one resource's bytes to OUT.", 4, 4, cmdExtract},
    {"strip", "FILE OUT NAME...",
     "Writes a copy of FILE to OUT without the named resources (the first entry of each name, at "
     "any level; "
     "removing every name of a type removes the type). FILE is only read.",
     3, -1, cmdStrip},
    {"version", "FILE",
     "Prints the product version words (most and least significant) and the version key: the low "
     "16 bits of "
     "the least significant word plus the sum of the file name's characters.",
     1, 1, cmdVersion},
};

void printToolHelp(std::ostream& out) {
  out << "usage: mvres COMMAND [ARGS]\n\ncommands:\n";
  for (const Command& c : kCommands) out << "  " << c.name << ' ' << c.args << '\n';
  out << "\nTYPE and NAME are names, or numbers (also \"#n\") for ids. Output fields are separated "
         "by tabs.\n"
         "mvres COMMAND --help describes a command.\n";
}

void printCommandHelp(const Command& c, std::ostream& out) {
  out << "usage: mvres " << c.name << ' ' << c.args << "\n\n" << c.help << '\n';
}

}  // namespace

int RunMvres(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  if (argc < 2) {
    printToolHelp(err);
    return kUsage;
  }
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    printToolHelp(out);
    return kOk;
  }
  for (const Command& c : kCommands) {
    if (name != c.name) continue;
    std::vector<std::string> args(argv + 2, argv + argc);
    // Help is looked for before the count is checked, so "strip --help" works although strip needs
    // three arguments. It also means that an operand spelled "-h" is taken as a request for help.
    for (const std::string& a : args)
      if (a == "--help" || a == "-h") {
        printCommandHelp(c, out);
        return kOk;
      }
    int n = static_cast<int>(args.size());
    if (n < c.minArgs || (c.maxArgs >= 0 && n > c.maxArgs)) {
      err << "mvres: " << c.name << ": wrong number of arguments\n";
      printCommandHelp(c, err);
      return kUsage;
    }
    return c.run(args, out, err);
  }
  err << "mvres: unknown command \"" << name << "\"\n";
  printToolHelp(err);
  return kUsage;
}
