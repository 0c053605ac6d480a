// ovra_standin_server: answers the product server's endpoints on a loopback port.
//   ovra_standin_server --port N     (0: any free port)
// The first line on standard output is the port it listens on. Tests steer it through
// the "/__standin/..." endpoints (see control.cpp).

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "tools/standin_server/standin.h"

namespace {

using standin::Json;

Json headers_json(const httplib::Request& req) {
    Json headers = Json::object();
    for (const auto& [name, value] : req.headers) {
        std::string key = name;
        for (auto& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port")
            continue;
        headers[key] = value;
    }
    return headers;
}

Json query_json(const httplib::Request& req) {
    Json query = Json::object();
    for (const auto& [name, value] : req.params)
        query[name] = value;
    return query;
}

void send(httplib::Response& res, const standin::Reply& reply) {
    res.status = reply.status;
    res.set_content(reply.body, reply.content_type.c_str());
}

void pause_ms(long long ms, const standin::State& state) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!state.stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

standin::Reply from_override(const Json& override_rule) {
    int status = override_rule.value("status", 200);
    if (override_rule.contains("json"))
        return standin::Reply::json(override_rule["json"], status);
    return standin::Reply::text(override_rule.value("body", std::string()), status,
                                override_rule.value("content_type", std::string("text/plain; charset=utf-8")));
}

void dispatch(const httplib::Request& req, httplib::Response& res, standin::State& state) {
    standin::Call call;
    call.method = req.method;
    call.path = req.path;
    call.raw = &req;
    call.json = Json::parse(req.body, nullptr, false);
    if (call.json.is_discarded())
        call.json = nullptr;

    bool control = req.path.rfind("/__standin/", 0) == 0;
    if (!control) {
        state.record(Json{{"method", req.method},
                          {"path", req.path},
                          {"target", req.target},
                          {"query", query_json(req)},
                          {"headers", headers_json(req)},
                          {"body", req.body},
                          {"json", call.json}});
        Json override_rule = state.take_override(req.method, req.path);
        if (!override_rule.is_null()) {
            pause_ms(override_rule.value("delay_ms", 0LL), state);
            if (override_rule.contains("status") || override_rule.contains("json") || override_rule.contains("body")) {
                send(res, from_override(override_rule));
                return;
            }
        }
    }
    for (const auto& route : standin::Registry::instance().routes()) {
        if (route.path == req.path && (route.method == req.method || route.method == "*")) {
            send(res, route.handler(call, state));
            return;
        }
    }
    send(res, standin::Reply::json(standin::error_envelope("not_found", "no such endpoint: " + req.path), 404));
}

int parse_port(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc)
            return std::atoi(argv[++i]);
        if (arg.rfind("--port=", 0) == 0)
            return std::atoi(arg.c_str() + 7);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // SIGINT/SIGTERM are taken by one thread that stops the server cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    standin::Registry::instance().install_all();
    standin::State state;
    httplib::Server server;
    auto handler = [&state](const httplib::Request& req, httplib::Response& res) { dispatch(req, res, state); };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);

    int wanted = parse_port(argc, argv);
    int port = wanted;
    if (wanted == 0) {
        port = server.bind_to_any_port("127.0.0.1");
    } else if (!server.bind_to_port("127.0.0.1", wanted)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "ovra_standin_server: cannot listen on 127.0.0.1:" << wanted << std::endl;
        return 1;
    }
    state.set_base_url("http://127.0.0.1:" + std::to_string(port));
    std::cout << port << std::endl;

    std::thread waiter([&] {
        int received = 0;
        sigwait(&signals, &received);
        state.stopping = true;
        server.stop();
    });
    waiter.detach();
    server.listen_after_bind();
    return 0;
}
