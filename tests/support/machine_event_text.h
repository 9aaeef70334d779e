/*
 * Turns one event into one line of text through std::visit: Describe hands the variant to a
 * stateless visitor that has an overload for each event type. There is no catch-all overload, so
 * an alternative added to MachineEvent stops the build until it gets its own wording here. Tests
 * compare these strings, so a changed word, blank or order of figures changes what they must
 * expect.
 */
#pragma once
// The update machine's events as short words for the tests' expectations:
// "DfuOn", "Exec APP-1", "Ack 0 256/512 more", "Finished 512 2"; each names the
// event and the figures a test compares.

#include <string>
#include <variant>

#include "protocol/update_machine_events.h"

namespace brevant::test {

struct DescribeMachineEvent {
  std::string operator()(const ev::DfuOn&) const { return "DfuOn"; }
  std::string operator()(const ev::DfuOff&) const { return "DfuOff"; }
  // The text goes in untrimmed; an empty one leaves "Exec " with its trailing blank.
  std::string operator()(const ev::ExecuteInformation& e) const { return "Exec " + e.text; }
  std::string operator()(const ev::ReplyRejected& e) const {
    return "Rejected mode " + std::to_string(e.systemMode);
  }
  std::string operator()(const ev::EraseRefused& e) const {
    return "EraseRefused " + std::to_string(e.systemMode);
  }
  std::string operator()(const ev::StartAccepted&) const { return "StartAccepted"; }
  std::string operator()(const ev::EraseStarted&) const { return "EraseStarted"; }
  std::string operator()(const ev::Erased& e) const {
    return "Erased " + std::to_string(e.systemMode) + " " + std::to_string(e.imageSize);
  }
  std::string operator()(const ev::EraseFailed&) const { return "EraseFailed"; }
  // The last block has no suffix and no trailing blank: block 1 with 512 of 512 bytes and `more`
  // false gives "Ack 1 512/512".
  std::string operator()(const ev::BlockAcknowledged& e) const {
    return "Ack " + std::to_string(e.block) + " " + std::to_string(e.bytes) + "/" +
           std::to_string(e.total) + (e.more ? " more" : "");
  }
  std::string operator()(const ev::BlockRefused& e) const {
    return "Refused " + std::to_string(e.block);
  }
  std::string operator()(const ev::Finished& e) const {
    return "Finished " + std::to_string(e.bytes) + " " + std::to_string(e.blocks);
  }
  std::string operator()(const ev::ProtocolError& e) const {
    // Each suffix brings its own leading blank, so a reply of another kind ends at the number:
    // "ProtocolError 2 after last", but plain "ProtocolError 2".
    const char* why = e.why == ev::StrayReply::kBeforeBlockLeft  ? " early"
                      : e.why == ev::StrayReply::kAfterLastBlock ? " after last"
                                                                 : "";
    return "ProtocolError " + std::to_string(e.blocksAcknowledged) + why;
  }
  std::string operator()(const ev::DeviceRestarted& e) const { return "Restarted " + e.text; }
  std::string operator()(const ev::RestartedBeforeErase& e) const {
    return "RestartedBeforeErase " + std::to_string(e.announcement);
  }
  std::string operator()(const ev::SystemModeInTransfer& e) const {
    return "ModeInTransfer " + std::to_string(e.systemMode) + " " +
           std::to_string(e.blocksAcknowledged);
  }
  std::string operator()(const ev::TimedOut& e) const {
    return "TimedOut " + std::to_string(e.timer);
  }
  std::string operator()(const ev::WriteFailed& e) const {
    // "complete" stands for whatever status is left after the three tested ones.
    const char* how = e.status == platform::WriteStatus::kTimedOut  ? "timed out"
                      : e.status == platform::WriteStatus::kAborted ? "aborted"
                      : e.status == platform::WriteStatus::kFailed  ? "failed"
                                                                    : "complete";
    // A failed erase shows no block number: "WriteFailed erase timed out", against "WriteFailed 3
    // aborted" for block 3.
    return std::string("WriteFailed ") + (e.erase ? "erase" : std::to_string(e.block)) + " " + how;
  }
  // "Ended 3: Refused 1": the transfer's number, then its cause as above.
  std::string operator()(const ev::TransferEnded& e) const {
    // The cause is itself a variant, visited with this same object, so each of its alternatives
    // needs an overload here too.
    return "Ended " + std::to_string(e.transfer) + ": " + std::visit(*this, e.cause);
  }
};

inline std::string Describe(const MachineEvent& e) {
  return std::visit(DescribeMachineEvent{}, e);
}

}  // namespace brevant::test
