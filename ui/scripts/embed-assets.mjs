// Turns the page build (dist/) into the host's embedded asset table.
// Usage: node embed-assets.mjs <distDir> <outDir>
// Writes <outDir>/embedded_assets.bin (all entries, brotli-compressed, back to
// back), <outDir>/embedded_assets_blob.S (pulls the blob into the program) and
// <outDir>/embedded_assets.cpp (the table). The table holds exactly what
// dist/ holds.
import { brotliCompressSync, constants } from 'node:zlib';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, writeFileSync, mkdirSync, statSync } from 'node:fs';
import path from 'node:path';

const [distDir, outDir] = process.argv.slice(2);
if (!distDir || !outDir) {
  console.error('usage: embed-assets.mjs <distDir> <outDir>');
  process.exit(2);
}

const MIME = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.jpeg': 'image/jpeg',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.json': 'application/json',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.txt': 'text/plain',
  '.map': 'application/json',
  '.webp': 'image/webp',
};

function walk(dir, prefix = '') {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    const key = `${prefix}/${name}`;
    if (statSync(full).isDirectory()) out.push(...walk(full, key));
    else out.push({ key, full });
  }
  return out;
}

const files = walk(distDir);
if (!files.some((f) => f.key === '/index.html')) {
  console.error(`embed-assets: ${distDir} has no index.html; build the page first`);
  process.exit(1);
}

mkdirSync(outDir, { recursive: true });
const blobs = [];
const entries = [];
const hashes = [];
let offset = 0;
for (const { key, full } of files) {
  const raw = readFileSync(full);
  const stored = brotliCompressSync(raw, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: raw.length },
  });
  const ext = path.extname(key).toLowerCase();
  entries.push({ key, mime: MIME[ext] ?? 'application/octet-stream', offset, stored: stored.length, size: raw.length });
  blobs.push(stored);
  offset += stored.length;
  if (ext === '.js') hashes.push(`'sha256-${createHash('sha256').update(raw).digest('base64')}'`);
}

const blobPath = path.resolve(outDir, 'embedded_assets.bin');
writeFileSync(blobPath, Buffer.concat(blobs));
writeFileSync(
  path.join(outDir, 'embedded_assets_blob.S'),
  `  .section .rodata\n  .global kavri_embedded_blob\n  .type kavri_embedded_blob, @object\n  .balign 16\nkavri_embedded_blob:\n  .incbin "${blobPath}"\n  .byte 0\n  .section .note.GNU-stack,"",@progbits\n`,
);

const q = (s) => JSON.stringify(s);
const cpp = `// Generated from the page build; do not edit.
#include "embedded_assets.h"

extern "C" const unsigned char kavri_embedded_blob[];

namespace kavri {
namespace {
const EmbeddedAsset kAssets[] = {
${entries
  .map((e) => `    {${q(e.key)}, ${q(e.mime)}, {kavri_embedded_blob + ${e.offset}, ${e.stored}}, ${e.size}},`)
  .join('\n')}
};
const std::string_view kScriptHashes[] = {
${hashes.map((h) => `    ${q(h)},`).join('\n') || '    "",'}
};
const EmbeddedAssetTable kTable{kAssets, std::span<const std::string_view>(kScriptHashes, ${hashes.length})};
}  // namespace

const EmbeddedAssetTable& embedded_asset_table() { return kTable; }

}  // namespace kavri
`;
writeFileSync(path.join(outDir, 'embedded_assets.cpp'), cpp);
console.log(`embed-assets: ${entries.length} files, ${hashes.length} script hashes, ${offset} stored bytes`);
