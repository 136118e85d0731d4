import { test } from 'node:test';
import assert from 'node:assert/strict';
import { messageOf, ownMessageOf } from '../../web/app/notices.js';

test('a failure reads as its message; alone it is never blank for an error, after other words it adds nothing', () => {
  const cases = [
    // [what failed, messageOf (shown alone), ownMessageOf (after words of its own, on a status line)]
    [new Error('Could not connect this device.'), 'Could not connect this device.', 'Could not connect this device.'],
    [new Error(''), 'Error', ''],
    [new TypeError(''), 'TypeError', ''],
    ['a bare string', 'a bare string', 'a bare string'],
    ['', '', ''],
    [null, '', ''],
    [undefined, '', ''],
    [{ message: '<b>markup</b>' }, '<b>markup</b>', '<b>markup</b>'],
    [{ message: 5 }, '[object Object]', '[object Object]'],
    [{ message: '' }, '[object Object]', ''],
    [0, '0', '0'],
  ];
  for (const [error, alone, after] of cases) {
    assert.equal(messageOf(error), alone, `messageOf(${String(error)})`);
    assert.equal(ownMessageOf(error), after, `ownMessageOf(${String(error)})`);
  }
});
