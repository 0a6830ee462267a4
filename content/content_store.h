#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "content/server_settings.h"
#include "content/shared_file.h"

class MVDatabase;
class OVStructArray;

// One snapshot of a content directory, read whole by Load and never changed
// afterwards:
//   DIR/mvserver.conf  settings (server_settings.h)
//   DIR/files/         the program files, plain names only
//   DIR/MVCards.mvd    the master card database
// Program files are listed from the settings (or, without `file` lines, every
// regular file of files/ in name order) and never looked up by a client's path:
// a request names a file only by matching a listed name. Each program file and
// the master database stay open for the snapshot's life, the database for
// reading only and shared with other readers (servers, tools), so that a
// writer cannot change it underneath. Item reads are serialised; everything
// else is read only after Load and may be shared by every session.
namespace mvserver {

struct ProgramFile {
  std::string name;
  std::string path;
  std::shared_ptr<SharedFile> file;  // open for the snapshot's life (plain files)
  uint32_t flags = 0;       // 1 sent gzip-compressed, 2 optional (as the file reply says)
  bool hasVersion = false;  // the file carries a version resource
  uint32_t versionLS = 0;   // product version halves
  uint32_t versionMS = 0;
  int32_t versionKey = 0;   // as the loader computes it for its own copy
  uint32_t size = 0;        // bytes as sent: the compressed size when gzip-compressed
  std::vector<uint8_t> compressed;  // the gzip bytes, for flag 1
};

class ContentStore {
 public:
  ContentStore();
  ~ContentStore();
  ContentStore(const ContentStore&) = delete;
  ContentStore& operator=(const ContentStore&) = delete;

  // Reads the settings, lists the program files (with their versions, and
  // compresses those flagged 1), opens the master database and builds the
  // four lists and the version totals. False with `error` on any fault.
  bool Load(const std::string& directory, std::string* error);

  const std::string& directory() const { return directory_; }
  const ServerSettings& settings() const { return settings_; }
  const std::vector<ProgramFile>& files() const { return files_; }
  // By name, without regard to case (as Windows names files); null if absent.
  const ProgramFile* FindFile(const std::string& name) const;

  // Row 0 of the handshake's version table: card, image, news and generic
  // totals that a client holds once its upgrade is complete.
  uint32_t VersionTotal(uint32_t column) const;
  // Sum of the version keys of the program files.
  uint32_t RequiredFilesTotal() const { return requiredFilesTotal_; }

  // The archive of the key-to-version dictionary of a kind (0 cards, 1
  // images, 2 news, 3 generic objects). For kind 3, itemId 0xFFFFFFFF lists
  // every category and 0..255 one category; the other kinds take 0. False
  // when the kind or the selector is unknown.
  bool GetList(uint32_t kind, uint32_t itemId, std::string* out) const;
  // The stored bytes of an item: 0, 5 when the key is not stored, 1 for an
  // unknown kind or a read failure.
  int GetItem(uint32_t kind, int32_t key, std::string* out) const;
  // Every (key, version) of a kind the master database stores, in index
  // order; empty for an unknown kind.
  std::vector<std::pair<int32_t, int32_t>> ItemVersions(uint32_t kind) const;

 private:
  bool LoadFiles(const std::string& directory, std::string* error);
  bool AddFile(const std::string& directory, const FileSetting& setting, std::string* error);
  bool LoadDatabase(const std::string& path, std::string* error);
  void ComputeTotals();
  const OVStructArray* IndexOf(uint32_t kind) const;

  std::string directory_;
  ServerSettings settings_;
  std::vector<ProgramFile> files_;
  uint32_t requiredFilesTotal_ = 0;
  uint32_t totals_[4] = {};
  std::string lists_[4];
  std::string genericByCategory_[256];
  std::unique_ptr<MVDatabase> database_;
  mutable std::mutex databaseLock_;
};

// Image keys the loader fetches; others stay on the server.
inline constexpr int32_t kLowestFetchedImage = 10000;
inline constexpr int32_t kHighestFetchedImage = 11999;

}  // namespace mvserver
