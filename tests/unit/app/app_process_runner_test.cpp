// Process start without a shell, and the pre-program of a multi-file write.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/cmd/korv_eflash_loader.h"
#include "app/cmd/redirect_text.h"
#include "app_test_dir.h"
#include "core/korv_error.h"
#include "core/process_runner.h"
#include "support/process_tree.h"

namespace {

class AppProcessRunner : public AppTestDir {
  protected:
    // Writes a shell script into the test folder and returns its path. The execute permission is
    // needed because the script is started directly, through its "#!" line.
    std::string script(const std::string& name, const std::string& body) {
        const auto path = write_text(name, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
        return path;
    }
    // The program is looked for in the folder of flash.ini; the tests never create that file
    // itself. The chip name and CPU ID feed the $(CHIPNAME) reference in the arguments.
    RunConfig config_with_pre_program(const std::string& args) {
        RunConfig config;
        config.param.chip_name = "kr530";
        config.param.cpu_id = "1";
        config.param.pre_program = "gen";
        config.param.pre_program_args = args;
        config.input_path.config = (dir / "flash.ini").string();
        return config;
    }
};

TEST_F(AppProcessRunner, ArgumentsReachTheProgramUnchanged) {
    const auto prog = script("args.sh", "printf '%s\\n' \"$@\"\n");
    // The first element is the program's own name, which "$@" leaves out. If a shell took part, it
    // would expand the star and run whoami; here each word must come back as it was given.
    const std::vector<std::string> args = {prog, "a;b|c", "$(whoami)", "`id`", "x > y", "*"};
    const auto out = run_process(prog, args);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, "a;b|c\n$(whoami)\n`id`\nx > y\n*\n");
}

TEST_F(AppProcessRunner, LargeOutputOnBothStreamsAndExitCode) {
    // 300000 bytes exceed the default capacity of a Linux pipe. A runner that read standard output
    // to its end before touching standard error would hang: the script would block on the second
    // stream with the first still open.
    const auto prog = script("big.sh",
                             "head -c 300000 /dev/zero | tr '\\0' a\n"
                             "head -c 300000 /dev/zero | tr '\\0' b >&2\nexit 3\n");
    const auto out = run_process(prog, {prog});
    EXPECT_EQ(out.exit_code, 3);
    EXPECT_EQ(out.out.size(), 300000u);
    EXPECT_EQ(out.err.size(), 300000u);
}

TEST_F(AppProcessRunner, MissingProgramCannotStart) {
    EXPECT_THROW(run_process((dir / "none").string(), {"none"}), KorvError);
}

// A process killed outright cannot end its children: their parent-death signal does.
TEST_F(AppProcessRunner, ChildEndsWhenItsParentIsKilled) {
    // The pipe brings the process ID of the grandchild back to the test, which has no other way to
    // learn it.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t parent = fork();
    if (parent == 0) {
        const auto child = start_child("/bin/sleep", {"sleep", "60"}, {});
        (void)!::write(report[1], &child.pid, sizeof child.pid);
        // Keeps the middle process alive until it is killed, so that the check for a running
        // grandchild is not a race against its exit.
        pause();
        _exit(0);
    }
    // With the test's own write end closed, the read below can meet the end of the data instead of
    // waiting forever should the middle process die without reporting.
    close(report[1]);
    pid_t child = -1;
    ASSERT_EQ(::read(report[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(report[0]);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(loomtest::still_running(child));
    kill(parent, SIGKILL);
    // Collects the killed process so that it does not stay behind as a zombie. The grandchild is
    // not this process's child and cannot be waited for in this way.
    waitpid(parent, nullptr, 0);
    EXPECT_TRUE(loomtest::ends(child));
}

TEST(AppUtf8, InvalidSequencesAreDropped) {
    // The bytes ff and fe never occur in UTF-8, and e2 82 is a three-byte character cut short. The
    // complete c3 a9 stays, as do the spaces on both sides of what was dropped.
    EXPECT_EQ(drop_invalid_utf8("ok \xc3\xa9 \xff\xfe end \xe2\x82"), "ok \xc3\xa9  end ");
}

TEST_F(AppProcessRunner, PreProgramGetsResolvedArgumentsAndItsOutputIsLogged) {
    script("gen-ubuntu", "printf 'arg:%s\\n' \"$@\"\n");
    write_text("out/kr530_1_app.bin", "app");
    write_text("keys.pem", "k");
    KorvEflashLoader front;
    bool ok = false;
    {
        RedirectText redirect(capture_hook());
        // $(CHIPNAME) becomes kr530_1, chip name and CPU ID, and the star then matches
        // kr530_1_app.bin. Paths after "=" become absolute within the configuration's folder,
        // while a;b|c names no file and passes through unchanged.
        ok = front.pre_process(
            config_with_pre_program("--img=out/$(CHIPNAME)_*.bin key=keys.pem a;b|c"));
    }
    EXPECT_TRUE(ok);
    EXPECT_TRUE(logged("Start pre programming"));
    EXPECT_TRUE(logged("The exe file is " + (dir / "gen-ubuntu").string()));
    EXPECT_TRUE(logged("arg:--img=" + (dir / "out/kr530_1_app.bin").string()));
    EXPECT_TRUE(logged("arg:key=" + (dir / "keys.pem").string()));
    EXPECT_TRUE(logged("arg:a;b|c"));
    EXPECT_TRUE(logged("Pre programming completed successfully"));
}

TEST_F(AppProcessRunner, FailingPreProgramReportsItsOutput) {
    script("gen-ubuntu", "echo progress\necho broken >&2\nexit 1\n");
    KorvEflashLoader front;
    bool ok = true;
    {
        // The inner scope ends the redirection before the checks, which hands over a last
        // unfinished line and gives standard output its buffer back.
        RedirectText redirect(capture_hook());
        ok = front.pre_process(config_with_pre_program(""));
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(logged("The args are []"));
    EXPECT_TRUE(logged("progress"));
    EXPECT_TRUE(logged("broken"));
    EXPECT_FALSE(logged("Pre programming completed successfully"));
}

TEST_F(AppProcessRunner, NoPreProgramWithoutConfigOrName) {
    KorvEflashLoader front;
    RunConfig config = config_with_pre_program("");
    config.input_path.config.reset();
    // Having no pre-program to run counts as success. The script does not exist in this test, so
    // an attempt to start it would show.
    EXPECT_TRUE(front.pre_process(config));
    config = config_with_pre_program("");
    config.param.pre_program = "";
    EXPECT_TRUE(front.pre_process(config));
    EXPECT_TRUE(lines.empty());
}

}  // namespace
