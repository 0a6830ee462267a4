#pragma once
#include <cstdint>

class MVConnectionManager;
class MVDatabase;
class MVLoader;

// The card database upgrade: MVCards.mvd brought up to date from the Main and
// Media servers in five stages, each skipped when its version total matches
// the one the Main server's handshake announced. Worker only.
class MVDatabaseUpgrade {
 public:
  // Neither is owned; both outlive the stage.
  MVDatabaseUpgrade(MVLoader* run, MVConnectionManager* connections)
      : run_(run), connections_(connections) {}

  // 0 when the database is current; kStageCancelled when the run ended
  // meanwhile; else a failure with the run's report text set (and `final`).
  int UpgradeDatabase();
  int UpgradeImages(MVDatabase* database, int32_t lowest, int32_t highest);
  int UpgradeCardData(MVDatabase* database);
  int UpgradeGenericObjects(MVDatabase* database);
  int UpgradeNews(MVDatabase* database);

 private:
  MVLoader* run_;
  MVConnectionManager* connections_;
};
