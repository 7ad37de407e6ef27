/* The web server library loads OpenSSL at run time by the names of the 1.1 interface.
 * OpenSSL 3 renamed one of them (SSL_get_peer_certificate became
 * SSL_get1_peer_certificate, same contract). This library carries the soname "libssl.so"
 * and depends on the real libssl, so once it is loaded the web server's own
 * dlopen("libssl.so") finds it, and every other symbol resolves through its dependency. */
struct ssl_st;
struct x509_st;

extern struct x509_st* SSL_get1_peer_certificate(const struct ssl_st* ssl);

struct x509_st* SSL_get_peer_certificate(const struct ssl_st* ssl) { return SSL_get1_peer_certificate(ssl); }
