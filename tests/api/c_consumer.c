/* A C program on the public header alone: it must compile as strict C and give the committed
 * vector's bytes ("Hello, world" under the key "abc"). Exit status 0 when it does. */
#include <hostcrypt.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    static const unsigned char expected[] = {0x33, 0x08, 0x0a, 0x90, 0xfa, 0xa3,
                                             0xa4, 0x95, 0xd0, 0xcb, 0xd6, 0xbc};
    unsigned char data[] = "Hello, world";
    hostcrypt_key key;
    size_t zero_at = 0;
    int result = hostcrypt_key_init(&key, "abc", 3);
    if (result == HOSTCRYPT_OK) result = hostcrypt_key_crypt(&key, data, 12, 0, &zero_at);
    hostcrypt_key_wipe(&key);
    if (result != HOSTCRYPT_OK) {
        fprintf(stderr, "c_consumer: %s\n", hostcrypt_strerror(result));
        return 1;
    }
    if (memcmp(data, expected, sizeof expected) != 0) {
        fprintf(stderr, "c_consumer: wrong bytes\n");
        return 1;
    }
    if (hostcrypt_version_number() / 1000000 != HOSTCRYPT_VERSION_MAJOR) {
        fprintf(stderr, "c_consumer: header %s, library %s\n", HOSTCRYPT_VERSION,
                hostcrypt_version());
        return 1;
    }
    printf("ok %s\n", hostcrypt_version());
    return 0;
}
