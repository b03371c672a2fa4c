// Builds an ip_address, marshals it and sends it through a pipe to a second
// process, which decodes and prints it: the library's real use.
#include <kvo_comm/kvo_comm.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

static int receive(int fd) {
    std::vector<uint8_t> bytes;
    uint8_t chunk[256];
    // A form longer than 256 bytes arrives in pieces; the loop ends at end of file (0) or on an
    // error (-1).
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) bytes.insert(bytes.end(), chunk, chunk + n);
    kvo::handle h;
    auto ip = kvo::ip_address::from_bytes(h, bytes);
    if (!ip) return std::cerr << "receiver: " << ip.error() << std::endl, 1;
    // The _exit in main flushes no streams, so the text has to be flushed here.
    std::cout << *ip << std::flush;
    return ip->type_value().value_or(kvo::addr_type::ADDRESS_NONE) == kvo::addr_type::IPV6_ADDRESS ? 0 : 1;
}

int main() {
    int fds[2];
    if (pipe(fds) != 0) return 1;
    const pid_t pid = fork();
    if (pid < 0) return 1;  // no receiver: a write would only raise SIGPIPE
    if (pid == 0) {
        // The child's own copy of the write end would keep read from ever reporting end of file.
        close(fds[1]);
        _exit(receive(fds[0]));
    }
    close(fds[0]);
    kvo::handle h;
    kvo::ip_address ip(h);
    kvo::ipv6_addr v6(h);
    const uint8_t addr[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The first step that fails ends the chain, and error 22 takes the place of the form, so
    // nothing is written.
    auto wire = v6.set_addr(addr) && ip.set_v6(std::move(v6)) && ip.length()->set_length(128)
                    ? ip.marshal() : kvo::result<std::vector<uint8_t>>(kvo::error_info(22, "building"));
    bool sent = wire && write(fds[1], wire->data(), wire->size()) == static_cast<ssize_t>(wire->size());
    // This must come before waitpid: the receiver reads until end of file, and both processes
    // would otherwise wait forever.
    close(fds[1]);
    int status = 1;
    if (waitpid(pid, &status, 0) != pid) return 1;
    std::cout << "ip_pipe: sent " << (wire ? wire->size() : 0) << " bytes, receiver "
              << (WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "decoded them" : "FAILED") << std::endl;
    return sent && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
