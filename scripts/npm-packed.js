// Reads what `npm pack --json` printed and checks that every wanted package
// (name@version) was packed and that its tarball matches the integrity hash
// npm reported for it. Prints one line per package:
//   <name> <version> <integrity> <tarball file>
// Usage: node npm-packed.js <pack.json> <name@version>...
'use strict';
const crypto = require('crypto');
const fs = require('fs');

function fail(message) {
  process.stderr.write(`npm-packed: ${message}\n`);
  process.exit(1);
}

// The base64 digest of a file, read in chunks (the tarballs are large).
function digestOf(file, algorithm) {
  const hash = crypto.createHash(algorithm);
  const fd = fs.openSync(file, 'r');
  const chunk = Buffer.alloc(1 << 20);
  for (let n; (n = fs.readSync(fd, chunk, 0, chunk.length, null)) > 0;) hash.update(chunk.subarray(0, n));
  fs.closeSync(fd);
  return hash.digest('base64');
}

const [packJson, ...wanted] = process.argv.slice(2);
let packed;
try {
  packed = JSON.parse(fs.readFileSync(packJson, 'utf8'));
} catch (e) {
  fail(`cannot read npm's report ${packJson}: ${e.message}`);
}
if (!Array.isArray(packed)) fail(`npm's report ${packJson} is not a list of packages`);

for (const spec of wanted) {
  const at = spec.lastIndexOf('@');
  const name = spec.slice(0, at);
  const version = spec.slice(at + 1);
  const entry = packed.find((p) => p && p.name === name && p.version === version);
  if (!entry) fail(`npm did not pack ${spec}`);
  const file = String(entry.filename || '');
  if (file === '' || file.includes('/') || !fs.existsSync(file)) fail(`no tarball for ${spec} ("${file}")`);
  // An integrity string may list several hashes; the strongest one npm uses is sha512.
  const sha512 = String(entry.integrity || '').split(/\s+/).find((h) => h.startsWith('sha512-'));
  if (!sha512) fail(`npm reported no sha512 integrity for ${spec}`);
  if (digestOf(file, 'sha512') !== sha512.slice('sha512-'.length)) {
    fail(`${file} does not match the integrity npm reported for ${spec} (${sha512})`);
  }
  process.stdout.write(`${name} ${version} ${sha512} ${file}\n`);
}
