// Prints the expected outputs that mpd-parser keeps beside its test manifests ("NAME.js", one
// "export const parsedManifest = {...}" each) as one JSON object {NAME: parsedManifest}.
// Usage: node expected_to_json.js FOLDER > expected.json
'use strict';
const fs = require('fs');
const path = require('path');
const vm = require('vm');

const folder = process.argv[2];
const out = {};
for (const file of fs.readdirSync(folder).sort()) {
  if (!file.endsWith('.js') || !fs.existsSync(path.join(folder, file.slice(0, -3) + '.mpd'))) {
    continue;
  }
  const text = fs.readFileSync(path.join(folder, file), 'utf8')
    .replace(/^export const /gm, 'exports.');
  const context = { exports: {} };
  vm.runInNewContext(text, context, { filename: file, timeout: 10000 });
  if (context.exports.parsedManifest === undefined) {
    throw new Error(file + ': no parsedManifest');
  }
  out[file.slice(0, -3)] = context.exports.parsedManifest;
}
process.stdout.write(JSON.stringify(out));
