#pragma once
// A command reply that keeps its one answer for the test to read.
#include <future>
#include <string>

#include "desktop/shell/shell.hpp"

namespace velmora::test {

class CapturedReply : public shell::Reply {
 public:
  struct Got {
    bool ok;
    std::string payload;
    bool binary;
  };
  std::future<Got> result() { return promise_.get_future(); }

 protected:
  void deliver(bool ok, std::string payload, bool binary) override { promise_.set_value({ok, payload, binary}); }

 private:
  std::promise<Got> promise_;
};

}  // namespace velmora::test
