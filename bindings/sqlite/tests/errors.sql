-- Refusals, one a statement: what is wrong and where, never the key or the data (errors.err
-- holds the shell's report of each, with its line). The statements after each run on.
SELECT hostcrypt_decrypt(x'41424344', 'ab');
SELECT hostcrypt_encrypt(x'41424344', '');
SELECT hostcrypt_encrypt(x'41424344', x'61620063646566');
SELECT hostcrypt_decrypt(x'4142430044', 'secret');
SELECT hostcrypt_encrypt(x'00', 'secret', 0);
SELECT hostcrypt_decrypt_constants(x'41', 'secret', 0, 7, 65521);
SELECT hostcrypt_decrypt_constants(x'41', 'secret', 1073741825, 7, 65521);
SELECT hostcrypt_decrypt_constants(x'41', 'secret', 1000, -7, 65521);
SELECT hostcrypt_encrypt_constants(x'41', 'secret', 1000, 7, 0);
SELECT hostcrypt_encrypt_constants(x'41', 'secret', 1000, 4294967296, 65521);
SELECT hostcrypt_encrypt_constants(x'41', 'secret', -4294967296, 7, 65521);
SELECT hostcrypt_decrypt_profile(x'41', 'secret', 0, 0);
SELECT hostcrypt_decrypt_profile(x'41', 'secret', 65521, 65522);
SELECT hostcrypt_encrypt_profile(x'41', 'secret', 65521, -1);
SELECT hostcrypt_encrypt_profile(x'41', 'secret', 2147483647, 2147483648);
-- SQLite's own types: data and key are BLOB or TEXT, the numbers INTEGER.
SELECT hostcrypt_encrypt(42, 'secret');
SELECT hostcrypt_encrypt(x'41', 1234);
SELECT hostcrypt_encrypt_constants(x'41', 'secret', 1000.5, 7, 65521);
SELECT hostcrypt_encrypt_profile(x'41', 'secret', '65521', 7);
SELECT hostcrypt_encrypt(x'41', 'secret', 'yes');
-- A refusal ends its statement only.
SELECT hex(hostcrypt_decrypt(v, 'secret')) FROM (SELECT x'41' AS v UNION ALL SELECT x'4100');
SELECT 'still here';
