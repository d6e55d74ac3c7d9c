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
};

/* Fill `settings` from the environment; false when a required setting is
 * missing or one is malformed (then nothing may be sent). */
bool ReadSmtpSettings(SmtpSettings &settings);

/* True for an address that can stand between '<' and '>' of an SMTP command
 * and in a header: not empty, no control character, space or angle bracket. */
bool SmtpAddressAcceptable(const std::string &address);

/* True when the URL's host is this machine (localhost, 127.0.0.0/8, ::1), so
 * that a login without TLS never leaves it. */
bool SmtpUrlIsLoopback(const std::string &url);

#endif
