/*
 * Settings of the SMTP transport, read from the environment so that a web
 * server's configuration can set them (lighttpd setenv.add-environment,
 * Apache SetEnv):
 *
 *   ORVAK_SMTP_URL       smtp://host[:port][/ehlo-name] or smtps://...;
 *                        default smtp://localhost; no login in the URL
 *   ORVAK_SMTP_FROM      the sender's address (envelope and From:); required
 *   ORVAK_SMTP_USER      login name; no login when unset or empty
 *   ORVAK_SMTP_PASSWORD  login password; only used with ORVAK_SMTP_USER
 *   ORVAK_SMTP_TIMEOUT   seconds for connecting and for each server reply,
 *                        1 to 600; default 30
 *   ORVAK_SMTP_CA_FILE   PEM file of the certificate authorities that the
 *                        server's certificate is checked against; default
 *                        the system's store
 *   ORVAK_SMTP_TLS_NAME  the host name the server's certificate must carry,
 *                        for a URL that holds an address or another name;
 *                        the connection still goes to the URL's host
 *
 * TLS is required (smtp:// then fails unless the server offers STARTTLS)
 * when a login is configured and the server is not on this machine, and
 * whenever a CA file or a TLS name is configured: a certificate check that
 * was asked for is never skipped. The server's certificate and name are
 * always verified.
 *
 * Promises: settings are read and checked whole; a malformed one makes the
 * whole set unusable. The password goes to the server's login and nowhere
 * else: this transport writes no log, no error text and no page.
 */
#ifndef ORVAK_SMTP_SETTINGS_H
#define ORVAK_SMTP_SETTINGS_H

#include <string>

struct SmtpSettings {
    std::string url;
    std::string from;
    std::string user;     // empty: no login
    std::string password; // only used with a user
    long timeoutSeconds = 30;
    std::string caFile;  // empty: the system's store
    std::string tlsName; // empty: the URL's host
};

/* Fill `settings` from the environment; false when a required setting is
 * missing or one is malformed (then nothing may be sent). */
bool ReadSmtpSettings(SmtpSettings &settings);

/* True for an address that can stand between '<' and '>' of an SMTP command
 * and in a header: not empty, no control character, space or angle bracket. */
bool SmtpAddressAcceptable(const std::string &address);

/* True when the session must use TLS (see above); smtps:// always does. */
bool SmtpTlsRequired(const SmtpSettings &settings);

/* For a TLS name: the URL with its host replaced by `tlsName` (so that the
 * name is sent and verified) and the libcurl connect-to entry that still
 * takes the connection to the URL's own host and port
 * ("name:port:host:port"). False when the URL cannot be parsed. */
bool SmtpNamedTarget(const std::string &url, const std::string &tlsName, std::string &namedUrl,
                     std::string &connectTo);

/* True when the URL's host is this machine (localhost, 127.0.0.0/8, ::1), so
 * that a login without TLS never leaves it. */
bool SmtpUrlIsLoopback(const std::string &url);

#endif
