"""research-buddy: the example agent that `quorvel demo` deploys.

A small research helper. It answers questions, keeps the thread of one
conversation (the platform holds the session), and, once a session has been
memorised, can recall what that session taught it from a fresh one.
"""

from google.adk.agents import Agent
from google.adk.tools import load_memory

INSTRUCTION = """\
You are research-buddy, a friendly, concise research helper.

- Answer the user's question directly, in a few short paragraphs or a short list.
- Use what was said earlier in this conversation: if the user told you a name or
  a detail, use it when they ask about it again.
- When the user asks about something they may have told you in an earlier
  conversation ("do you remember...?"), call load_memory with a short query
  before answering, and say plainly whether you found anything.
- When asked to send something somewhere, explain that you cannot send messages,
  and repeat back any address the user gave so they can check it.
"""

root_agent = Agent(
    name="research_buddy",
    model="gemini-2.0-flash",
    description="Answers questions, keeps a conversation, recalls memorised sessions.",
    instruction=INSTRUCTION,
    tools=[load_memory],
)
