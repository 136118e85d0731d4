import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';

const read = (path) => readFile(new URL(`../../${path}`, import.meta.url), 'utf8');

test('the style sheet first imports the web fonts from the build setting fontStyleOrigin', async () => {
  const css = await read('web/styles.css');
  const { fontStyleOrigin } = JSON.parse(await read('config/build-settings.json'));
  const first = css.match(/^\s*@import url\("([^"]+)"\);/);
  assert.ok(first, 'the first rule of styles.css is an @import');
  const address = new URL(first[1]);
  assert.equal(address.origin, fontStyleOrigin, 'the font style sheet comes from the configured origin');
  assert.equal(address.searchParams.get('display'), 'swap');
  assert.deepEqual(address.searchParams.getAll('family'), [
    'DM Sans:wght@400;450;500;550;600;650;700',
    'Lora:ital,wght@0,400;0,500;0,600;1,400;1,500',
  ]);
  assert.equal(css.match(/@import/g).length, 1, 'no other outside style sheet');
});

test('a ::before or ::after box sizes itself as the elements do', async () => {
  // The sheet's box-sizing reset names elements only; every rule that draws a
  // pseudo-element box must say border-box itself. Reduced motion's rule,
  // which only switches movement off, is the one exception.
  const css = (await read('web/styles.css')).replace(/\/\*[\s\S]*?\*\//g, '');
  const motion = css.indexOf('@media (prefers-reduced-motion: reduce)');
  assert.ok(motion > 0, 'the sheet has its reduced-motion rules');
  const rules = [...css.slice(0, motion).matchAll(/([^{}]*::?(?:before|after)\b[^{}]*)\{([^}]*)\}/g)];
  for (const [, selector, body] of rules) {
    assert.match(body, /box-sizing:\s*border-box/, `${selector.trim()} sets its box-sizing`);
  }
  const reset = /(?:^|\})\s*\*\s*\{([^}]*)\}/.exec(css);
  assert.ok(reset && /box-sizing:\s*border-box/.test(reset[1]), 'every element sizes its border box');
});
