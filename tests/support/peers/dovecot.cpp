/*
 * Sets up a private dovecot POP3 server on disk and runs it. The constructor picks an unprivileged
 * mail account and creates the run, state and per-user maildir folders. It writes a passwd-file
 * that gives every user a plain password plus that account's uid and gid, hands the mail tree to
 * the account, and writes a dovecot.conf whose paths all point into the folder. AddMessage then
 * drops files into a user's new folder, and Start launches dovecot in the foreground and waits
 * until its port listens. Log joins the process output with dovecot's own log file.
 */
#include "tests/support/peers/dovecot.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <sstream>

#include "tests/support/peers/listening.h"

namespace kaldera::test {

namespace fs = std::filesystem;

namespace {

// The unprivileged account that owns the maildirs: dovecot refuses mail access as root.
void MailAccount(unsigned* uid, unsigned* gid) {
    // The first of these accounts that exists wins; when neither exists, fixed ids are used
    // instead.
    for (const char* name : {"nobody", "dovecot"}) {
        if (const passwd* entry = ::getpwnam(name)) {
            *uid = entry->pw_uid;
            *gid = entry->pw_gid;
            return;
        }
    }
    *uid = 65534;
    *gid = 65534;
}

// The account of the login processes; dovecot's package creates dovenull.
std::string LoginUser() {
    // Falls back to "nobody" even when that account is missing too, so the config always names
    // some user.
    for (const char* name : {"dovenull", "nobody"}) {
        if (::getpwnam(name) != nullptr) {
            return name;
        }
    }
    return "nobody";
}

// The account for dovecot's internal processes; "nobody" when no dovecot account exists.
std::string InternalUser() {
    return ::getpwnam("dovecot") != nullptr ? "dovecot" : "nobody";
}

void ChownTree(const std::string& path, unsigned uid, unsigned gid) {
    std::error_code error;
    // If the top folder cannot be chowned, for example when not running as root, the subtree is
    // left alone instead of failing entry by entry.
    if (::chown(path.c_str(), uid, gid) != 0) {
        return;
    }
    // The error_code form ends the walk on an unreadable directory instead of throwing; failures
    // of single chowns are ignored.
    for (const auto& entry : fs::recursive_directory_iterator(path, error)) {
        [[maybe_unused]] int ignored = ::chown(entry.path().c_str(), uid, gid);
    }
}

}  // namespace

DovecotPeer::DovecotPeer(std::string dir, std::vector<DovecotUser> users, int port, std::string host)
    : dir_(std::move(dir)), users_(std::move(users)), port_(port), host_(std::move(host)) {
    // The ids must be known before the passwd lines are written, since each line carries them.
    MailAccount(&mailUid_, &mailGid_);
    fs::create_directories(dir_);
    ::chmod(fs::path(dir_).parent_path().c_str(), 0755);
    ::chmod(dir_.c_str(), 0755);
    // run becomes base_dir, state becomes state_dir, and mail holds one maildir per user, matching
    // the config written below.
    for (const char* sub : {"run", "state", "mail"}) {
        fs::create_directories(dir_ + "/" + sub);
    }
    std::ostringstream passwd;
    for (const DovecotUser& user : users_) {
        // A passwd-file line has name, password, uid, gid, empty gecos, home and empty trailing
        // fields; user "alice" with password "pw" and ids 65534 gives
        // "alice:{PLAIN}pw:65534:65534::DIR/mail/alice::".
        passwd << user.name << ":{PLAIN}" << user.password << ":" << mailUid_ << ":" << mailGid_
               << "::" << dir_ << "/mail/" << user.name << "::\n";
        // A maildir needs new, cur and tmp; creating them up front lets a user with no messages
        // log in to an empty mailbox.
        for (const char* sub : {"new", "cur", "tmp"}) {
            fs::create_directories(Maildir(user.name) + "/" + sub);
        }
    }
    WriteFile(dir_ + "/passwd", passwd.str(), 0644);
    // Runs after every maildir exists, so all new, cur and tmp folders belong to the mail account.
    ChownTree(dir_ + "/mail", mailUid_, mailGid_);

    std::ostringstream conf;
    // first_valid_uid = 1 lets low uids pass dovecot's uid check, mail_location expands %u to the
    // login name just like the passwd homes, and the UIDL format combines the message uid and the
    // mailbox uidvalidity in hex.
    conf << "base_dir = " << dir_ << "/run\n"
         << "state_dir = " << dir_ << "/state\n"
         << "log_path = " << dir_ << "/dovecot.log\n"
         << "protocols = pop3\n"
         << "listen = " << host_ << "\n"
         << "ssl = no\n"
         << "disable_plaintext_auth = no\n"
         << "auth_mechanisms = plain\n"
         << "default_login_user = " << LoginUser() << "\n"
         << "default_internal_user = " << InternalUser() << "\n"
         << "first_valid_uid = 1\n"
         << "mail_location = maildir:" << dir_ << "/mail/%u\n"
         << "pop3_uidl_format = %08Xu%08Xv\n"
         << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << dir_
         << "/passwd\n}\n"
         << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << dir_ << "/passwd\n}\n"
         << "service pop3-login {\n  inet_listener pop3 {\n    address = " << host_
         << "\n    port = " << port_ << "\n  }\n}\n"
         << "service anvil {\n  chroot =\n}\n";
    WriteFile(dir_ + "/dovecot.conf", conf.str(), 0644);
}

DovecotPeer::~DovecotPeer() {
    Stop();
}

std::string DovecotPeer::Maildir(const std::string& user) const {
    return dir_ + "/mail/" + user;
}

std::string DovecotPeer::AddMessage(const std::string& user, const std::string& message) {
    // Maildir names order the messages: dovecot numbers new mail by name, so a counter keeps the
    // test's order.
    ++added_;
    char name[96];
    // The name is the time rounded down to a multiple of 100000 seconds, then "M" with the
    // zero-padded counter, then "P" with the pid. Within one span the counter alone orders the
    // names: at time 1234567 the first two messages are "1200000.M000001P…" and
    // "1200000.M000002P…".
    std::snprintf(name, sizeof name, "%lld.M%06dP%d.kaldera",
                  static_cast<long long>(std::time(nullptr)) / 100000 * 100000, added_,
                  static_cast<int>(::getpid()));
    std::string path = Maildir(user) + "/new/" + name;
    WriteFile(path, message, 0644);
    // The test writes the file as its own user; this hands it to the mail account like the rest of
    // the maildir, and a failing chown is ignored.
    [[maybe_unused]] int ignored = ::chown(path.c_str(), mailUid_, mailGid_);
    return path;
}

bool DovecotPeer::Start() {
    // Stopping first makes Start usable as a restart: the old process is ended before a new one
    // takes the port.
    Stop();
    // -F keeps dovecot in the foreground so the Peer owns the process; its output goes to
    // dovecot.out.
    peer_ = std::make_unique<Peer>(std::vector<std::string>{"dovecot", "-F", "-c", dir_ + "/dovecot.conf"},
                                   dir_ + "/dovecot.out");
    return peer_->started() && WaitForListening(*peer_, port_);
}

void DovecotPeer::Stop() {
    // The null check makes repeated Stop calls, such as the destructor after an explicit Stop, do
    // nothing.
    if (peer_) {
        peer_->Stop();
        peer_.reset();
    }
}

bool DovecotPeer::Running() {
    return peer_ && peer_->Running();
}

std::string DovecotPeer::Log() const {
    return ReadFile(dir_ + "/dovecot.out") + ReadFile(dir_ + "/dovecot.log");
}

}  // namespace kaldera::test
