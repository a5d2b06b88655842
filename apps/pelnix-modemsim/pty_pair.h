// A pseudo-terminal whose slave end stands for the modem's serial port. The
// slave is put in raw mode before anyone else opens it and stays open here,
// so a program that opens and closes it (Wine included) never makes the
// master see a hang-up.
#pragma once

#include <string>

namespace pelnix::modemsim {

class PtyPair {
 public:
  PtyPair();  // throws std::runtime_error
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

  // A symlink at `path` to the slave, replacing an older symlink there.
  void Link(const std::string& path);

  // Closes both ends now, as a modem's line that dies: the program on the
  // slave is hung up. The symlink stays until the pair is destroyed.
  void HangUp();

  // Removes the symlink now, so that another terminal may take its place.
  void Unlink();

  // Bytes written by the modem wait on the slave, not yet read: a hang-up
  // now would throw them away.
  bool OutputUnread() const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
  std::string link_;
};

}  // namespace pelnix::modemsim
