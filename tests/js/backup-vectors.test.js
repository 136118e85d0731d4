// The shared cases of the archive rules, which the account service passes too:
// every case of tests/vectors/backup/*.json gives its output or its error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { canonicalText } from '../../web/lib/backup-format.js';
import { run, vectorFiles } from '../vectors/backup/generate.mjs';

const folder = new URL('../vectors/backup/', import.meta.url);
const files = ['hand.json', 'generated.json'];

for (const file of files) {
  test(`the archive rules give every answer of ${file}`, () => {
    const { cases } = JSON.parse(readFileSync(new URL(file, folder), 'utf8'));
    assert.ok(cases.length > 0);
    for (const entry of cases) {
      const result = run(entry.function, entry.input);
      if ('error' in entry) {
        assert.deepEqual(result, { error: entry.error, type: 'Error' }, entry.name);
      } else {
        assert.equal(result.error, undefined, `${entry.name} failed`);
        assert.equal(canonicalText(result.output), canonicalText(entry.output), entry.name);
      }
    }
  });
}

test('the committed vector files are what their generator writes', () => {
  for (const [file, text] of Object.entries(vectorFiles())) {
    assert.ok(readFileSync(new URL(file, folder), 'utf8') === text, `${file} is out of date: run node tests/vectors/backup/generate.mjs`);
  }
});
