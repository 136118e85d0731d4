// Writes the guest workspace of the keystroke benchmark: 2,000 reflections of
// a few hundred characters each, the newest with a body of 19,800 characters
// (200 keystrokes bring it to 20,000, the most the editor takes). The page is
// reloaded after this step.
const { STORAGE_KEY, defaultData } = await import('/lib/core.js');
const words = 'grace mercy light water bread shepherd vine rest peace hope joy faith'.split(' ');
const text = (length, seed) => {
  let out = '';
  for (let index = seed; out.length < length; index += 7) out += `${words[index % words.length]} `;
  return out.slice(0, length);
};
const notes = [];
for (let index = 0; index < 2000; index += 1) {
  notes.push({
    id: `00000000-0000-4000-8000-${String(index).padStart(12, '0')}`,
    title: `Reflection ${index + 1}`,
    body: text(index === 0 ? 19800 : 400, index + 1),
    folder: ['Personal', 'Sermon notes', 'Prayer journal'][index % 3],
    updatedAt: index === 0 ? '2026-06-01T08:00:00.000Z' : `2026-0${1 + (index % 5)}-1${index % 10}T08:00:00.000Z`,
    passage: { book: 43, chapter: 1 + (index % 21) },
    context: `John ${1 + (index % 21)}`,
  });
}
const record = { ...defaultData(), notes, folders: ['Personal', 'Sermon notes', 'Prayer journal'] };
localStorage.setItem(STORAGE_KEY, JSON.stringify(record));
return { stored: localStorage.getItem(STORAGE_KEY).length };
