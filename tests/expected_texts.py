"""The program's fixed texts as it writes them, with LF line breaks, and the parts of the
dialogue made of them, for the suites that compare its output byte for byte."""

NAME_PROMPT = "dawaj imię chuju: ".encode()
FIRST_VERDICT = "\n\nxd masz a w nazwie xddddd szacunek, ale jednak nie\n\n\n".encode()
SECOND_VERDICT = "\n\nHOW DARE YOU! nie ma a w towim chujowym tekście!!!!\n\n\n".encode()
ENTER_PROMPT = "A teraz ciskasz z całej pety w ENTER I LECIMY DALEJ\n\n".encode()
CLOSING_PROMPT = "\n\nteraz naciskasz enter i koniec, zjebie".encode()
INPUT_ENDED = b"taunt: input ended before the dialogue finished\n"
INTERRUPTED = b"taunt: interrupted\n"
NAME_TOO_LONG = b"taunt: name too long: more than 64 MiB\n"
OUT_OF_MEMORY = b"taunt: out of memory\n"
NAME_LIMIT = 64 * 1024 * 1024


def head(name):
    """Everything up to the insult lines."""
    return NAME_PROMPT + (FIRST_VERDICT if b"a" in name else SECOND_VERDICT) + ENTER_PROMPT


def insult(name):
    return "jeb się ".encode() + name + b", debilu jebany, chujku pierdolony\n"


def tail(count):
    return b"\n\nta liczba nie dla psa, a dla autora: %d\n" % count + CLOSING_PROMPT
