// SPDX-License-Identifier: MIT
#pragma once
// Byte streams: the in-memory stream a frame is wrapped into before it is loaded.
#include <cstddef>
#include <cstdint>
#include <vector>

class TStream {
public:
  virtual ~TStream() = default;
  // Reads up to count bytes at the position; returns how many were read.
  virtual size_t Read(void *buffer, size_t count) = 0;
  virtual size_t Write(const void *buffer, size_t count) = 0;
  virtual size_t Size() const = 0;
  size_t Position = 0;
};

class TMemoryStream : public TStream {
public:
  size_t Read(void *buffer, size_t count) override;
  // Grows the stream when writing past its end.
  size_t Write(const void *buffer, size_t count) override;
  size_t Size() const override { return Data.size(); }
  // New bytes are zero; the position is kept, clipped to the new size.
  void SetSize(size_t size);
  uint8_t *Memory() { return Data.data(); }
  const uint8_t *Memory() const { return Data.data(); }

private:
  std::vector<uint8_t> Data;
};
