#pragma once
// What the HTTP library answers one request on, once the front reader
// (request_reader.h) has read it whole: reads give the request's bytes and
// then the end, so no server thread ever waits for a client to send; writes
// go to the socket, each whole within `writeTimeout` (not each part of it,
// so a client that reads a byte at a time cannot hold a thread longer). The
// socket is closed with the stream: one request per connection.
// posix/request_stream.cpp.

#include <httplib.h>

#include <chrono>
#include <string>

namespace brevant::dashboard {

class RequestStream final : public httplib::Stream {
 public:
  RequestStream(int socket, std::string request, std::chrono::milliseconds writeTimeout);
  ~RequestStream() override;
  RequestStream(const RequestStream&) = delete;
  RequestStream& operator=(const RequestStream&) = delete;

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override;

 private:
  const int socket_;
  const std::string request_;
  std::size_t read_ = 0;
  const std::chrono::milliseconds writeTimeout_;
};

}  // namespace brevant::dashboard
