#pragma once
// Installs Rawbench's provider of the Avid DNx services (formats, encode queues) and
// makes the Avid essence classes decodable from archives.

namespace rawbench {

void registerAvidDnxServices();

}  // namespace rawbench
