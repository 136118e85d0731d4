// How a hymn's words are sung, read from its lyrics (stanzas apart by an empty
// line). Most hymns are stanzas of one shape, each sung to the whole tune. Two
// other shapes occur, and in both the odd block stands second or first:
//
//   - a refrain written once after the first stanza ("stanza, refrain,
//     stanza, stanza"): the tune is stanza and refrain, sung once per stanza;
//   - an opening line or two before the first stanza (an "Alleluia!" that
//     begins the hymn): the tune begins with it.
//
// In both the tune's words are the first two blocks, and the tune is sung
// once for every block but one.

/**
 * @param {string} lyrics
 * @returns {{ firstLines: string[], stanzas: number, stanzaLines: number,
 *             joined: 'refrain' | 'opening' | null, faults: string[] }}
 *   firstLines: the lines the tune carries; stanzas: how often the tune is
 *   sung; stanzaLines: the lines of every stanza; joined: which block was
 *   joined to the first stanza.
 */
export function hymnShape(lyrics) {
  const blocks = lyrics.trim().split(/\n\s*\n/).map((block) => block.split('\n').map((line) => line.trim()));
  const counts = blocks.map((block) => block.length);
  const faults = [];
  if (counts.every((count) => count === counts[0])) {
    return { firstLines: blocks[0], stanzas: blocks.length, stanzaLines: counts[0], joined: null, faults };
  }
  if (blocks.length >= 3 && counts[0] !== counts[1]) {
    const rest = counts.slice(2);
    for (const [index, joined] of [[0, 'refrain'], [1, 'opening']]) {
      if (rest.every((count) => count === counts[index])) {
        return {
          firstLines: [...blocks[0], ...blocks[1]],
          stanzas: blocks.length - 1,
          stanzaLines: counts[index],
          joined,
          faults,
        };
      }
    }
  }
  counts.forEach((count, index) => {
    if (index > 0 && count !== counts[0]) faults.push(`stanza ${index + 1} has ${count} lines, the first ${counts[0]}`);
  });
  return { firstLines: blocks[0], stanzas: blocks.length, stanzaLines: counts[0], joined: null, faults };
}
