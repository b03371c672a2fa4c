// Sends messages of mixed types through a pipe to a second process as a
// record file: each record carries its form's length and its type's digest,
// so the receiver reads each message as it arrives (never more of the pipe
// than the record in hand) and knows its type before it reads it.
#include <kvo_comm/kvo_comm.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

static int receive(int fd) {
    kvo::handle h;
    kvo::record_reader in(h, fd);
    int seen = 0;
    for (;;) {
        auto rec = in.next();
        if (!rec) return std::cerr << "receiver: " << rec.error() << std::endl, 1;
        if (!*rec) break;  // the sender closed the pipe after its last record
        ++seen;
        std::cout << "record " << seen << " at offset " << (*rec)->offset << ": " << (*rec)->type_name() << "\n";
        std::visit(
            [](const auto &v) {
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, kvo::unknown_record>)
                    std::cout << "  a type this bundle does not have: " << v.digest_text() << "\n";
                else
                    std::cout << v;
            },
            (*rec)->value);
        std::cout << std::flush;
    }
    return seen == 3 ? 0 : 1;
}

int main() {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t pid = fork();
    if (pid < 0) return 1;  // no receiver: a write would only raise SIGPIPE
    if (pid == 0) {
        close(fds[1]);
        _exit(receive(fds[0]));
    }
    close(fds[0]);
    kvo::handle h;
    kvo::ip_address ip(h);
    kvo::ipv6_addr v6(h);
    const uint8_t addr[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    kvo::timestamp ts(h);
    kvo::channel_state_instance state(h);
    bool ok = v6.set_addr(addr) && ip.set_v6(std::move(v6)) && ip.length()->set_length(128) && ts.set_second(5) &&
              ts.set_microsec(250) &&
              state.set_value(kvo::channel_state(kvo::channel_state_bit::CHANNEL_STATE_CONNECTED));
    kvo::record_writer out(fds[1]);
    // One record at a time: the receiver prints each before the next is sent.
    ok = ok && out.write(ip) && out.write(ts) && out.write(state);
    close(fds[1]);
    int status = 1;
    if (waitpid(pid, &status, 0) != pid) return 1;
    std::cout << "ip_pipe: sent 3 records, " << out.offset() << " bytes, receiver "
              << (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "read them" : "FAILED") << std::endl;
    return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
