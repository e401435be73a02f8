#pragma once

// A TLS server's certificate and key for the tests' servers on 127.0.0.1.

namespace kestro::test {

// A throwaway self-signed certificate for kestro.test (valid until 2126), made for the tests only.
inline const char *const kTestCertificate = R"(-----BEGIN CERTIFICATE-----
MIIBmzCCAUGgAwIBAgIUdrQGCFMNg4vVt4ol+QBOfftF+ucwCgYIKoZIzj0EAwIw
FjEUMBIGA1UEAwwLa2VzdHJvLnRlc3QwIBcNMjYxMjE2MjIwNDU2WhgPMjEyNjEx
MjIyMjA0NTZaMBYxFDASBgNVBAMMC2tlc3Ryby50ZXN0MFkwEwYHKoZIzj0CAQYI
KoZIzj0DAQcDQgAEv7G4M3brweec5IYo3qRB2XV+bvEJvWVPj0A9M7zpcp1Nqu6S
aqRzkiM7kPKeDKCneKrn3ttCe9mmSCRF9uhFc6NrMGkwHQYDVR0OBBYEFCCa+DFg
0NprjZI5Q9glvjKSao+FMB8GA1UdIwQYMBaAFCCa+DFg0NprjZI5Q9glvjKSao+F
MA8GA1UdEwEB/wQFMAMBAf8wFgYDVR0RBA8wDYILa2VzdHJvLnRlc3QwCgYIKoZI
zj0EAwIDSAAwRQIgZfuSuCDUpDc4We1lxx728kSV/FoArP+oCMfftm/3l7UCIQDu
LwL+YQxVwilz2mMuCgJGWiLl8WVmNehtnKbJKXIisA==
-----END CERTIFICATE-----
)";
inline const char *const kTestKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgUKSyO/BJ2oQsLe6P
e8sZK3S01jFrtsxmTIjfkUwkJPyhRANCAAS/sbgzduvB55zkhijepEHZdX5u8Qm9
ZU+PQD0zvOlynU2q7pJqpHOSIzuQ8p4MoKd4qufe20J72aZIJEX26EVz
-----END PRIVATE KEY-----
)";

} // namespace kestro::test
