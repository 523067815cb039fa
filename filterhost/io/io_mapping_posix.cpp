/*
 * Maps a document file into memory shared with whoever else maps it, and releases it again through
 * the same IoMapping.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "external_program.h"
#include "io_client.h"

bool MapIoDocument(const std::string& unixPath, uint64_t size, IoMapping* mapping, std::string* message) {
  const int fd = open(unixPath.c_str(), O_RDWR | O_CLOEXEC);
  void* bytes = fd >= 0 ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  // Saved before close can overwrite it: the error of open, or of mmap when open succeeded.
  const int error = errno;
  // The mapping outlives its descriptor.
  if (fd >= 0) close(fd);
  if (bytes == MAP_FAILED) {
    *message = "cannot map the document filterhost-io made: " + std::string(std::strerror(error));
    return false;
  }
  mapping->bytes = static_cast<uint8_t*>(bytes);
  mapping->size = size;
  return true;
}

void UnmapIoDocument(IoMapping* mapping) {
  // munmap needs the mapped length, so size must stay as MapIoDocument set it.
  if (mapping->bytes != nullptr) munmap(mapping->bytes, mapping->size);
  *mapping = IoMapping();
}

bool IoFileName(const std::string& path, std::string* name, std::string* message) {
  // Natively the program is no other kind than ours: the name is the absolute path.
  static const ExternalProgram self = {"filterhost-io", {}, "filterhost-io", "FILTERHOST_IO"};
  return ExternalFileName(self, path, name, message);
}
