#pragma once
// A certificate authority made for one test, and a server certificate it signed for the
// loopback names ("127.0.0.1", "localhost"). Nothing here is trusted unless a test points
// SSL_CERT_FILE at ca_file().

#include <filesystem>

namespace ovra::testing {

class TestCertificates {
public:
    // Writes "ca.pem", "server.pem" and "server.key" into `dir` (created when missing).
    explicit TestCertificates(const std::filesystem::path& dir);

    const std::filesystem::path& ca_file() const { return m_ca_file; }
    const std::filesystem::path& cert_file() const { return m_cert_file; }
    const std::filesystem::path& key_file() const { return m_key_file; }

private:
    std::filesystem::path m_ca_file;
    std::filesystem::path m_cert_file;
    std::filesystem::path m_key_file;
};

}  // namespace ovra::testing
