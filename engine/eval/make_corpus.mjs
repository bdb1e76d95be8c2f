// Builds corpus.tsv: Chinese phrases from the Chinese manual pages Debian ships (manpages-zh),
// each with its toneless pinyin from pinyin-pro. Usage: node make_corpus.mjs MANDIR COUNT
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { pinyin } = require('pinyin-pro');

const [manDir, countText] = process.argv.slice(2);
const count = Number(countText || 3000);

function* pages(dir) {
  for (const name of fs.readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    const stat = fs.lstatSync(full);
    if (stat.isDirectory()) {
      yield* pages(full);
    } else if (stat.isFile() && name.endsWith('.gz')) {
      yield full;
    }
  }
}

// The prose of a page: comments dropped, macro names and font escapes taken out, so that a
// phrase is never glued to a macro's argument.
function prose(text) {
  return text
    .split('\n')
    .filter((line) => !line.startsWith('.\\"') && !line.startsWith("'\\\""))
    .map((line) => line.replace(/^[.'][A-Za-z]+\s*/, ' ').replace(/\\f[A-Z0-9]|\\f\[[^\]]*\]|\\[(][^ ]{2}|\\./g, ' '))
    .join('\n');
}

// FNV-1a: a fixed, platform-independent order to draw the sample from.
function hash(text) {
  let h = 0x811c9dc5;
  for (const byte of Buffer.from(text)) {
    h ^= byte;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h;
}

const seen = new Set();
for (const page of pages(manDir)) {
  const text = prose(zlib.gunzipSync(fs.readFileSync(page)).toString('utf8'));
  // Runs of Han characters between punctuation, Latin letters and spaces: what a typist
  // would enter as one stretch of pinyin.
  for (const run of text.match(/[\u4e00-\u9fff]+/g) || []) {
    const length = [...run].length;
    if (length >= 2 && length <= 12) {
      seen.add(run);
    }
  }
}

const rows = [];
for (const phrase of [...seen].sort((a, b) => hash(a) - hash(b) || (a < b ? -1 : 1))) {
  const syllables = pinyin(phrase, { toneType: 'none', type: 'array', v: true });
  if (syllables.length !== [...phrase].length || !syllables.every((s) => /^[a-z]+$/.test(s))) {
    continue;
  }
  rows.push(`${phrase}\t${syllables.join(' ')}`);
  if (rows.length === count) {
    break;
  }
}
process.stdout.write(rows.join('\n') + '\n');
process.stderr.write(`${rows.length} phrases from ${seen.size} distinct runs\n`);
