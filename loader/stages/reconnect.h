#pragma once

class MVConnectionManager;
class MVLoader;

// A stage's way back onto its server after its connection was lost in the
// middle of its work (reset, closed, or silent past the idle limit): a few
// tries, each after a longer wait, each opening the connection again as at
// first, so that the stage goes on from where it was. Failures the server
// meant (an error reply, a status, a damaged reply) are not for it: they end
// the stage as they are. Worker only.
class MVReconnect {
 public:
  // Neither is owned. `kind` is the connection's kind.
  MVReconnect(MVLoader* run, MVConnectionManager* connections, int kind)
      : run_(run), connections_(connections), kind_(kind) {}

  // Whether a request's result is a lost connection: the update requests'
  // transport failure (-2) with such a code in csGetLastError.
  static bool Lost(int result);

  // After a lost connection: 1 once it is open again; 0 when no try is left
  // or each failed, the socket layer's errors then the loss's again (for the
  // stage's failure text); kStageCancelled when the run ended during a wait.
  // Every wait is a safe point that the exit question pauses at once.
  int Again();
  // The stage took something since its last loss: the next loss has every
  // try again. A server that loses each connection before anything is taken
  // uses the tries up.
  void Progressed() { tries_ = 0; }

 private:
  bool Wait(unsigned milliseconds);

  MVLoader* run_;
  MVConnectionManager* connections_;
  int kind_;
  int tries_ = 0;
};
