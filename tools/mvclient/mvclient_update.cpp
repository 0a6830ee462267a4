#include "tools/mvclient/mvclient_update.h"

#include <memory>
#include <vector>

#include "core/object/archive_io.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_dictionary.h"
#include "net/cs.h"
#include "net/file_requests.h"
#include "net/handshake.h"
#include "net/item_window.h"
#include "net/request_formats.h"
#include "net/update_requests.h"
#include "os/file.h"
#include "tools/mvclient/mvclient_download.h"

namespace mvclient {
namespace {

constexpr int kTextSize = 255;
constexpr uint32_t kPreferred = 1;

struct Kind {
  uint32_t flag;
  const char* name;
};
constexpr Kind kMain{2, "main"}, kMedia{4, "media"}, kExecutables{8, "executables"};

// Thrown inside UpdateRun and caught only in RunUpdate, which puts the command's prefix before the
// text.
struct Failed {
  std::string text;
};

class UpdateRun {
 public:
  UpdateRun(const UpdateOptions& options, std::ostream& out) : o_(options), out_(out) {}
  // Runs during unwinding as well, so a step may throw without closing its connection first.
  ~UpdateRun() {
    for (int handle : handles_) csDisconnect(handle);
  }

  void Run() {
    os::createDirectory(o_.outDirectory.c_str());
    // Opened one after another. Each kind gets a connection, handshake and identify of its own,
    // even if the same host ends up serving all three.
    int main = Open(kMain), media = Open(kMedia), executables = Open(kExecutables);
    Files(main, executables);
    Fetch(main, cs::kKindCards, "cards");
    Fetch(media, cs::kKindImages, "images");
    Fetch(main, cs::kKindNews, "news");
    Fetch(main, cs::kKindGeneric, "generic");
  }

 private:
  // The identification, after the handshake when `handshake`, goes in the
  // write of the connection opening, as the loader sends it.
  int Connect(const std::string& host, bool handshake) {
    cs::HandshakeRequest shake = cs::MakeHandshakeRequest(cs::kLoaderClientType, o_.sourceId, 0);
    cs::IdentifyRequest identify = cs::MakeIdentifyRequest(cs::kLoaderUserId, cs::kLoaderUserName);
    CSMessage both[2] = {{shake.data(), cs::kHandshakeRequestSize},
                         {identify.data(), cs::kIdentifyRequestSize}};
    int handle = csConnectAhead(host.c_str(), static_cast<int>(o_.port), o_.timeoutMs,
                                handshake ? both : both + 1, handshake ? 2 : 1);
    if (handle >= 0) handles_.push_back(handle);
    return handle;
  }

  void Close(int handle) {
    csDisconnect(handle);
    // The handle has to leave the list, or the destructor would disconnect it a second time. The
    // break is needed because erase invalidates the iterator.
    for (auto it = handles_.begin(); it != handles_.end(); ++it) {
      if (*it == handle) {
        handles_.erase(it);
        break;
      }
    }
  }

  // The first host, the handshake, then the entries of the reply: those with
  // the kind's flag at another address are tried, preferred ones first, and
  // the first that opens serves the kind.
  int Open(const Kind& kind) {
    int handle = Connect(o_.host, true);
    if (handle < 0)
      throw Failed{"connect to " + o_.host + " failed with " + std::to_string(handle)};
    uint8_t info[cs::kServerInfoSize] = {};
    char text[kTextSize + 1] = {};
    int rc = cs::TakeServerInfo(handle, info, text, kTextSize);
    if (rc != kCsOk)
      throw Failed{"handshake with " + o_.host + " failed with " + std::to_string(rc) + ": " +
                   text};
    std::vector<std::string> candidates;
    for (uint32_t i = 0; i < cs::ServerEntryCount(info); ++i) {
      char dotted[16];
      csFormatAddress(cs::ServerEntryAddress(info, i), dotted);
      uint32_t flags = cs::ServerEntryFlags(info, i);
      if (!(flags & kind.flag) || o_.host == dotted) continue;
      candidates.insert(flags & kPreferred ? candidates.begin() : candidates.end(), dotted);
    }
    std::string host = o_.host;
    for (const std::string& candidate : candidates) {
      int other = Connect(candidate, false);
      if (other < 0) continue;
      Close(handle);  // the first host's connection gives way, as the loader's does
      handle = other;
      host = candidate;
      break;
    }
    uint32_t userId = cs::kLoaderUserId;
    char name[cs::kUserNameField] = {};
    std::string(cs::kLoaderUserName).copy(name, sizeof name - 1);
    char identifyText[cs::kIdentifyReplyTextField] = {};
    rc = cs::TakeIdentity(handle, &userId, name, identifyText);
    if (rc != kCsOk) throw Failed{"identify with " + host + " failed with " + std::to_string(rc)};
    out_ << "server\t" << kind.name << "\t" << host << "\n";
    return handle;
  }

  void Files(int main, int executables) {
    // The request has room for no entries, so it names no files of its own and the reply decides
    // what is downloaded.
    std::vector<uint8_t> request(cs::FileRequestSize(0), 0);
    uint8_t* reply = nullptr;
    char text[kTextSize + 1] = {};
    int rc = csRequestFiles(main, request.data(), &reply, text, kTextSize);
    if (rc != kCsOk) throw Failed{"file request failed with " + std::to_string(rc) + ": " + text};
    // Frees the reply on every way out, including the throw inside the loop, which still reads
    // from it.
    std::unique_ptr<uint8_t, void (*)(uint8_t*)> owned(reply, csFreeReply);
    std::string directory = o_.outDirectory + "/files";
    os::createDirectory(directory.c_str());
    for (uint32_t i = 0; i < cs::FileReplyCount(reply); ++i) {
      char name[cs::kFileReplyNameField];
      uint32_t flags = 0;
      cs::GetFileReplyEntry(reply, i, name, &flags);
      if (!(flags & cs::kFileDownload)) continue;
      DownloadOutcome outcome;
      // The list came over the main connection, but the contents come over the one for
      // executables.
      if (!DownloadFile(executables, name, directory + "/" + name,
                        (flags & cs::kFileCompressed) != 0, o_.window, &outcome))
        throw Failed{std::string("download of ") + name + " failed with " +
                     std::to_string(outcome.result) + ": " + outcome.text};
      // For a compressed file this is the number of bytes transferred, not the size after
      // decompression.
      out_ << "file\t" << name << "\t" << outcome.received << "\n";
    }
  }

  void Fetch(int handle, uint32_t kind, const char* name) {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    int rc = csRequestList(handle, kind == cs::kKindGeneric ? -1 : 0, &data, &length, kind);
    if (rc != kCsOk)
      throw Failed{std::string("list of ") + name + " failed with " + std::to_string(rc)};
    OVConstString bytes(reinterpret_cast<const char*>(data), static_cast<int32_t>(length));
    OVObject* object = nullptr;
    int archiveRc = UnarchiveObject(&bytes, &object);
    std::unique_ptr<OVObject> list(object);
    // Freed only after unarchiving, which reads these bytes. The variable data is reused for the
    // items below.
    csFreeReply(data);
    // The cast gives null for a null object as well as for one of another type. The dictionary is
    // still owned by list, so it stays valid until Fetch returns.
    auto* dictionary = dynamic_cast<OVDictionary*>(object);
    if (archiveRc != 0 || !dictionary)
      throw Failed{std::string("the list of ") + name + " is no dictionary"};
    std::string directory = o_.outDirectory + "/" + name;
    os::createDirectory(directory.c_str());
    uint64_t total = 0;
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < dictionary->GetEntryCount(); ++i) {
      int32_t key = 0, version = 0;
      dictionary->GetEntry(i, &key, &version);
      keys.push_back(key);
    }
    cs::ItemWindow window(handle, kind, o_.window, keys);
    // Next is called once per key, and its results are taken to come in the order of keys: only
    // the position in this loop ties the data to the file name.
    for (int32_t key : keys) {
      rc = window.Next(&data, &length);
      if (rc != kCsOk)
        throw Failed{std::string(name) + " item " + std::to_string(key) + " failed with " +
                     std::to_string(rc)};
      std::unique_ptr<uint8_t, void (*)(uint8_t*)> item(data, csFreeReply);
      os::File file;
      std::string path = directory + "/" + std::to_string(key);
      // An item of length 0 skips the write but still leaves an empty file.
      if (!file.open(path.c_str(), os::File::Mode::kCreateAlways) ||
          (length > 0 && !file.write(data, length)))
        throw Failed{"cannot write " + path};
      total += length;
    }
    out_ << "fetched\t" << name << "\t" << dictionary->GetEntryCount() << "\t" << total << "\n";
  }

  // A reference, so the options must outlive the run.
  const UpdateOptions& o_;
  std::ostream& out_;
  std::vector<int> handles_;
};

}  // namespace

int RunUpdate(const UpdateOptions& options, std::ostream& out, std::ostream& err) {
  try {
    // The temporary is destroyed before a handler is entered, so the connections are already
    // closed when the error line is written.
    UpdateRun(options, out).Run();
    return 0;
  } catch (const Failed& f) {
    err << "mvclient: update: " << f.text << "\n";
    return 1;
  }
}

}  // namespace mvclient
